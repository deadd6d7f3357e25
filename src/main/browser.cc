/*
 * Shows a URL by starting other programs as child processes. The attempts run in a fixed order and
 * the first success ends them; a failure comes back as a Result and is logged. A child that starts
 * must also be waited for: where its exit status decides the outcome this happens on the spot,
 * otherwise a background thread does it so that the caller goes on at once.
 */
#include "main/browser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorlane/core/log.h"

#include "common/error.h"
#include "common/logging.h"

extern char** environ;

namespace app {
namespace {

spdlog::logger& web_log() {
  return log("fennrake::web");
}

// Starts `program` (a path, or a name looked up in $PATH with `search_path`) with `url` as
// its only argument.
Result<pid_t> start(const std::string& program, const std::string& url, bool search_path) {
  std::string arg0 = program;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // Both spawn calls return the error number instead of setting errno, so rc is what strerror
  // gets.
  const int rc = search_path ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ)
                             : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return Error(std::strerror(rc));
  return pid;
}

// Collects the exit of a browser left running, so that it does not stay a zombie.
void reap_later(pid_t pid) {
  try {
    // Detached, so that the caller does not block for as long as the browser runs. When no thread
    // can be made the exception is swallowed: the browser still runs, only its exit goes
    // uncollected.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Success means that the program was started; how it exits later is not looked at.
Result<void> open_with(const std::string& program, const std::string& url) {
  APP_TRY_ASSIGN(const pid_t pid, start(program, url, true));
  reap_later(pid);
  return {};
}

// xdg-open hands the URL to the desktop's browser and reports in its exit status whether
// that worked.
Result<void> open_default(const std::string& url) {
  APP_TRY_ASSIGN(const pid_t pid, start("xdg-open", url, true));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(std::string("waiting for xdg-open: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // A death by signal is shown as shells do it, as 128 plus the signal number: SIGKILL (9) gives
  // 137.
  return Error("xdg-open ended with status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

Result<std::filesystem::path> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return Error("PATH is not set");
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry, as in "/usr/bin::/bin", conventionally means the current directory; it is
    // passed over here.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    // A folder can carry the execute permission too, hence the file check.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return Error("cannot find binary path");
}

}  // namespace

void open_browser(const std::string& url) {
  web_log().debug("trying to open {} with firefox", url);
  const Result<void> firefox = open_with("firefox", url);
  if (firefox.ok()) return;
  web_log().debug("failed to open firefox: {}", firefox.error().to_string());

  web_log().debug("trying the default browser");
  const Result<void> fallback = open_default(url);
  if (fallback.ok()) return;
  web_log().debug("failed to open default browser: {}", fallback.error().to_string());

  web_log().debug("trying to find firefox in $PATH ourself...");
  const Result<std::filesystem::path> found = find_in_path("firefox");
  if (!found.ok()) {
    web_log().debug("firefox not found ({})", found.error().to_string());
    return;
  }
  const Result<pid_t> started = start(found->string(), url, false);
  if (!started.ok()) {
    web_log().debug("failed to run {}: {}", vorlane::quoted(found->string()),
                    started.error().to_string());
    return;
  }
  reap_later(*started);
}

}  // namespace app
