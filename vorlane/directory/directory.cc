/*
 * Holds the behaviour that directory implementations share: a lock handle that runs its release
 * function once, a list of watch callbacks, and the builders of error values. The list only
 * observes its callbacks, whose lifetime belongs to the handles given out by subscribe(). The two
 * predicates at the end recognise an error by its kind and the start of its text, so the wording
 * used by the builders also steers control flow.
 */
#include "vorlane/directory/directory.h"

namespace vorlane {
namespace {

constexpr std::string_view kLockBusyText =
    "Could not acquire lock as it is already held, possibly by a different process.";
constexpr std::string_view kFileDoesNotExistPrefix = "File does not exist: '";

std::string quoted_path(std::string_view path) {
  return "'" + std::string(path) + "'";
}

}  // namespace

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    release();
    on_release_ = std::move(other.on_release_);
    // A moved-from std::function is left in an unspecified state, so it is emptied by hand;
    // otherwise both handles could release the same lock.
    other.on_release_ = nullptr;
  }
  return *this;
}

void DirectoryLock::release() {
  if (on_release_) {
    // The member is emptied before the call, so a release() reached again from inside the function
    // finds nothing to do.
    auto on_release = std::move(on_release_);
    on_release_ = nullptr;
    on_release();
  }
}

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<WatchCallback>(std::move(callback));
  std::scoped_lock lock(mu_);
  // Expired entries are removed only here; broadcast() just skips them. The list therefore holds
  // the live callbacks plus those dropped since the last subscription.
  std::erase_if(callbacks_, [](const auto& weak) { return weak.expired(); });
  callbacks_.push_back(shared);
  return WatchHandle(std::move(shared));
}

void WatchCallbackList::broadcast() {
  // These strong references keep a callback alive through its call even if its last handle is
  // dropped meanwhile.
  std::vector<std::shared_ptr<WatchCallback>> live;
  {
    std::scoped_lock lock(mu_);
    for (const auto& weak : callbacks_) {
      if (auto callback = weak.lock()) live.push_back(std::move(callback));
    }
  }
  for (const auto& callback : live) {
    (*callback)();
  }
}

namespace directory_error {

Error directory_does_not_exist(std::string_view path) {
  return Error::open_directory("Directory does not exist: " + quoted_path(path) + ".");
}
Error not_a_directory(std::string_view path) {
  return Error::open_directory("Path exists but is not a directory: " + quoted_path(path) + ".");
}
Error file_does_not_exist(std::string_view path) {
  return Error::open_read(std::string(kFileDoesNotExistPrefix) + std::string(path) + "'.");
}
Error read_io(std::string_view error, std::string_view path) {
  return Error::open_read(
      "IoError: '" + std::string(error) +
      "' happened while opening the following file for Read: " + std::string(path));
}
Error file_already_exists(std::string_view path) {
  return Error::open_write("File already exists: " + quoted_path(path));
}
Error write_io(std::string_view error, std::string_view path) {
  return Error::open_write("IoError '" + std::string(error) +
                           "' while opening file for write: " + quoted_path(path) + ".");
}
// Same text as file_does_not_exist() but of kind kIo, which is why is_file_not_found() accepts two
// kinds.
Error delete_does_not_exist(std::string_view path) {
  return Error::io(std::string(kFileDoesNotExistPrefix) + std::string(path) + "'.");
}
Error delete_io(std::string_view path, std::string_view error) {
  return Error::io("The following IO error happened while deleting file " + quoted_path(path) +
                   ": '" + std::string(error) + "'.");
}
Error lock_busy() {
  return Error(ErrorKind::kLockFailure, std::string(kLockBusyText));
}
Error lock_io() {
  return Error(ErrorKind::kLockFailure, "Failed to acquire the lock due to an io:Error.");
}

}  // namespace directory_error

bool is_file_not_found(const Error& error) {
  // The prefix ends with the opening quote, so the path after it plays no part in the match.
  // Errors from read_io() and delete_io() have the same kinds but start differently, and give
  // false.
  return (error.kind() == ErrorKind::kOpenRead || error.kind() == ErrorKind::kIo) &&
         error.detail().starts_with(kFileDoesNotExistPrefix);
}

bool is_lock_busy(const Error& error) {
  // lock_io() shares this kind, so only the text tells a lock held elsewhere from a failed
  // attempt. Matching the start still works when advice is appended to the detail.
  return error.kind() == ErrorKind::kLockFailure && error.detail().starts_with(kLockBusyText);
}

}  // namespace vorlane
