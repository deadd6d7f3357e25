/*
 * Installs the running program together with a desktop entry and an icon, or removes those three
 * files again. Both directions work out the paths in the same way from the prefix and the
 * environment, so uninstall finds the files only when it is given the same prefix and the same
 * folders as the install. Each file is written under a temporary name and renamed into place, so
 * an install that stops halfway leaves whole files, though perhaps not all three. The path of each
 * finished file goes to standard output.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging.h"
#include "main/commands.h"
#include "main/install.h"
#include "main/start.h"
#include "web/static_files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

spdlog::logger& main_log() {
  return log("fennrake");
}

// The files that install writes and uninstall removes, nothing else.
struct InstalledFiles {
  fs::path program;
  fs::path desktop_entry;
  fs::path icon;
};

// The prefix is the folder of the program itself, with no "bin" added, and it does not move the
// entry or the icon, which go under data_dir(). Installs to two prefixes therefore share one
// desktop entry, and the later one decides which program it starts.
Result<InstalledFiles> installed_files(const InstallCommand& command) {
  fs::path bin;
  if (command.prefix) {
    if (command.prefix->empty()) return Error("the folder given with --prefix is empty");
    bin = *command.prefix;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    bin = fs::path(home) / ".local" / "bin";
  } else {
    return Error("no home folder to install to (HOME is not set); give one with --prefix");
  }
  // The desktop entry names the program by an absolute path.
  std::error_code ec;
  // A relative prefix is resolved against the current folder: "tools" given in /srv becomes
  // /srv/tools. Normalizing works on the text alone, so ".." is folded without looking at symbolic
  // links.
  bin = fs::absolute(bin, ec).lexically_normal();
  if (ec) return io_error(bin, ec).context("failed to resolve the install folder");
  const std::optional<fs::path> data = data_dir();
  if (!data)
    return Error("no folder for the desktop files (neither XDG_DATA_HOME nor HOME is set)");
  // The icon's file name without ".png" must match the Icon key in desktop_entry, which is looked
  // up by name in the icon themes.
  return InstalledFiles{bin / "fennrake", *data / "applications" / "fennrake.desktop",
                        *data / "icons" / "hicolor" / "64x64" / "apps" / "fennrake.png"};
}

// write may take fewer bytes than it was given, so the loop advances by what was taken until
// nothing is left. A call interrupted by a signal is simply tried again. `path` serves only the
// error.
Result<void> write_all(int fd, const fs::path& path, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(path, errno);
    data += n;
    size -= size_t(n);
  }
  return {};
}

// Writes `path` through a temporary file beside it that is renamed over it at the end, so
// that nobody sees half a file: not a desktop reading the entry, not a copy of fennrake
// running from `path` (it keeps its old file). `fill` writes the content to the open file.
Result<void> replace_file(const fs::path& path, mode_t mode,
                          const std::function<Result<void>(int fd, const fs::path&)>& fill) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return io_error(path.parent_path(), ec).context("failed to create the folder");
  // It has to be in the same folder because rename cannot cross file systems. For /x/fennrake and
  // process 42 this is /x/.fennrake.new-42; the process id keeps two installs running at once from
  // sharing a temporary file.
  const fs::path temp =
      path.parent_path() / ("." + path.filename().string() + ".new-" + std::to_string(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return io_error(temp, errno).context("failed to write " + path.string());
  // From here on the first error stays in `written` and the later steps are skipped, except for
  // close, which runs either way so that the descriptor is not leaked.
  Result<void> written = fill(fd, temp);
  // The mode given to open is cut by the umask; an executable must stay executable.
  if (written.ok() && ::fchmod(fd, mode) != 0) written = io_error(temp, errno);
  // Flushed before the rename, or a power cut could leave the final name on a file whose content
  // never reached the disk.
  if (written.ok() && ::fsync(fd) != 0) written = io_error(temp, errno);
  // close can report a late write error, so it counts too, but it does not replace an earlier
  // error.
  if (::close(fd) != 0 && written.ok()) written = io_error(temp, errno);
  if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) written = io_error(path, errno);
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return std::move(written).error().context("failed to write " + path.string());
  }
  return {};
}

Result<void> replace_file(const fs::path& path, mode_t mode, std::span<const uint8_t> bytes) {
  return replace_file(path, mode, [&](int fd, const fs::path& temp) {
    return write_all(fd, temp, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}

// The running program's own file, read through /proc so that it is found however the
// program was started, and even when its file was replaced since.
Result<void> copy_running_program(int fd, const fs::path& temp) {
  const fs::path self = "/proc/self/exe";
  const int in = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return io_error(self, errno);
  std::vector<char> buffer(1 << 20);
  Result<void> copied;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = io_error(self, errno);
      break;
    }
    if (n == 0) break;
    copied = write_all(fd, temp, buffer.data(), size_t(n));
    if (!copied.ok()) break;
  }
  ::close(in);
  return copied;
}

// Compares the folders as text: a PATH entry that is a symbolic link to `dir` does not match. The
// result only decides whether install prints a warning.
bool on_search_path(const fs::path& dir) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && fs::path(entry).lexically_normal() == dir.lexically_normal()) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

Result<void> install(const InstalledFiles& files) {
  // This check and the one for the icon come before the first write, so a refusal by either leaves
  // the disk untouched.
  const std::optional<std::string> exec = desktop_exec_value(files.program.string());
  if (!exec) {
    return Error("cannot name " + vorlane::quoted(files.program.string()) +
                 " in a desktop entry (it holds a control character); choose another --prefix");
  }
  const std::optional<StaticFile> icon = StaticFiles::get("favicon.png");
  if (!icon) return Error("the icon is missing from this build");

  // The program goes first, so that the entry is not written for a program that could not be put
  // in place.
  APP_TRY(replace_file(files.program, 0755, copy_running_program));
  std::cout << files.program.string() << "\n";
  const std::string entry = desktop_entry(*exec);
  APP_TRY(replace_file(files.desktop_entry, 0644,
                       std::span(reinterpret_cast<const uint8_t*>(entry.data()), entry.size())));
  std::cout << files.desktop_entry.string() << "\n";
  APP_TRY(replace_file(files.icon, 0644, icon->data));
  std::cout << files.icon.string() << "\n" << std::flush;

  if (!on_search_path(files.program.parent_path())) {
    main_log().warn("{} is not on PATH: run fennrake by its full path, or add the folder to PATH",
                    vorlane::quoted(files.program.parent_path().string()));
  }
  return {};
}

// Removes what install wrote and nothing else: no folder, not the database.
Result<void> uninstall(const InstalledFiles& files) {
  for (const fs::path& path : {files.program, files.desktop_entry, files.icon}) {
    std::error_code ec;
    // Looks at a link itself and not at its target, so a dangling link is still found and removed,
    // and the target of a link is left alone.
    const fs::file_status status = fs::symlink_status(path, ec);
    // Tested before `ec`, which may be set for a missing file as well. Skipping such a file lets
    // an uninstall that stopped halfway be run again.
    if (status.type() == fs::file_type::not_found) continue;
    if (ec) return io_error(path, ec).context("failed to remove " + path.string());
    // fs::remove would also delete an empty folder, so folders are refused here.
    if (status.type() == fs::file_type::directory) {
      return Error("not removing " + vorlane::quoted(path.string()) + ": it is a folder");
    }
    // False without an error means that the file vanished after the check above, which counts as
    // removed.
    if (!fs::remove(path, ec) && ec) {
      return io_error(path, ec).context("failed to remove " + path.string());
    }
    std::cout << "removed " << path.string() << "\n" << std::flush;
  }
  return {};
}

}  // namespace

std::optional<std::string> desktop_exec_value(std::string_view program) {
  std::string value = "\"";
  for (const char c : program) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and a path with
    // UTF-8 letters would be refused as holding control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    // Escaped by one backslash inside the quotes, and that backslash once more as a
    // string value, whose escapes are read first.
    switch (c) {
      case '"':
      case '`':
      case '$':
        value += "\\\\";
        value += c;
        break;
      case '\\':
        // One backslash becomes four: two for the quoting, each doubled for the string value.
        value += "\\\\\\\\";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  value += '"';
  return value;
}

// The value is put in unchanged, so it must come from desktop_exec_value; a raw path with a line
// break would add lines of its own to the entry.
std::string desktop_entry(std::string_view exec_value) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=fennrake\n"
      "Comment=Search in archived posts\n"
      "Exec=";
  entry += exec_value;
  entry +=
      "\n"
      "Icon=fennrake\n"
      "Terminal=false\n"
      "Categories=Utility;\n";
  return entry;
}

Result<void> run_command(const InstallCommand& command, const Database&) {
  APP_TRY_ASSIGN(const InstalledFiles files, installed_files(command));
  const std::string target = files.program.parent_path().string();
  if (command.uninstall) {
    main_log().info("uninstalling from {}", vorlane::quoted(target));
    return uninstall(files);
  }
  main_log().info("installing to {}", vorlane::quoted(target));
  return install(files);
}

}  // namespace app
