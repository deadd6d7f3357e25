#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "app/export.h"
#include "common/logging.h"
#include "main/commands.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A new file beside the export's target, removed again unless it is renamed onto the
// target: whatever goes wrong, the target path never holds a partial archive.
class TempFile {
 public:
  static Result<TempFile> create_beside(const fs::path& target) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".part-%08x", unsigned(random()));
      fs::path path = target;
      path += suffix;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TempFile(std::move(path), fd);
      if (errno != EEXIST || attempt == 100) return io_error(target, errno);
    }
  }

  TempFile(TempFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

  // Makes the file durable and moves it onto `target`, replacing what is there.
  Result<void> commit(const fs::path& target) {
    if (::fsync(fd_) != 0) return io_error(path_, errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return io_error(path_, errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return io_error(target, errno);
    path_.clear();
    return {};
  }

 private:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  fs::path path_;  // empty once renamed
  int fd_;         // -1 once closed
};

// The file an export to `path` replaces: `path` itself, or the file its chain of symbolic
// links ends at (which need not exist yet), so that a link stays a link. Fails when that
// exists and is not a regular file: a rename would put the archive in place of a FIFO, a
// device or a folder.
Result<fs::path> export_target(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel follows them
  fs::path target = path;
  for (int links = 0;; ++links) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(status))) {
      return target;
    }
    if (ec) return io_error(target, ec);
    if (fs::is_regular_file(status)) return target;
    if (!fs::is_symlink(status)) {
      return Error("refusing to replace " + vorlane::quoted(target.string()) +
                   ": it is not a regular file");
    }
    if (links == kMaxLinks) return io_error(path, ELOOP);
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) return io_error(target, ec);
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
}

}  // namespace

Result<void> cli_export(const Database& database, const fs::path& path) {
  log("fennrake").info("exporting to {}", vorlane::quoted(path.string()));
  APP_TRY_ASSIGN_CTX(const fs::path target, export_target(path), "failed to save export file");
  APP_TRY_ASSIGN_CTX(TempFile file, TempFile::create_beside(target),
                     "failed to create export file");
  APP_TRY(export_database(database, fd_sink(file.fd(), file.path())));
  APP_TRY_CTX(file.commit(target), "failed to save export file");
  return {};
}

Result<void> run_command(const ExportCommand& command, const Database& database) {
  return cli_export(database, command.path);
}

}  // namespace app
