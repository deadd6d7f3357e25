#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// The kinds of engine failure. Each renders with its own fixed text around the detail.
enum class ErrorKind {
  kOpenDirectory,           // "Failed to open the directory: '{detail}'"
  kOpenRead,                // "Failed to open file for read: '{detail}'"
  kOpenWrite,               // "Failed to open file for write: '{detail}'"
  kIndexAlreadyExists,      // "Index already exists"
  kLockFailure,             // "Failed to acquire Lockfile: {detail}"
  kIo,                      // "An IO error occurred: '{detail}'"
  kDataCorrupted,           // "Data corrupted: '{detail}'"
  kPoisoned,                // "A thread holding the locked panicked and poisoned the lock"
  kFieldNotFound,           // "The field does not exist: '{detail}'"
  kInvalidArgument,         // "An invalid argument was passed: '{detail}'"
  kThread,                  // "An error occurred in a thread: '{detail}'"
  kMissingBuilderArgument,  // "Missing required index builder argument when open/create index:
                            // '{detail}'"
  kSchema,                  // "Schema error: '{detail}'"
  kSystem,                  // "System error.'{detail}'"
  kIncompatible,            // the detail alone
  kInternal,                // "Internal error: '{detail}'"
  kDeserialize,             // "Deserialize error: {detail}"
};

// One engine error: a kind and the detail text the kind's message wraps.
// Cheap to move; carries no stack or cause chain (the application adds context).
class Error {
 public:
  Error(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static Error open_directory(std::string d) { return {ErrorKind::kOpenDirectory, std::move(d)}; }
  static Error open_read(std::string d) { return {ErrorKind::kOpenRead, std::move(d)}; }
  static Error open_write(std::string d) { return {ErrorKind::kOpenWrite, std::move(d)}; }
  static Error index_already_exists() { return {ErrorKind::kIndexAlreadyExists, ""}; }
  // `lock_error` is the directory's lock message, `message` the caller's advice.
  static Error lock_failure(std::string_view lock_error, std::string_view message);
  static Error io(std::string d) { return {ErrorKind::kIo, std::move(d)}; }
  static Error data_corrupted(std::string d) { return {ErrorKind::kDataCorrupted, std::move(d)}; }
  static Error poisoned() { return {ErrorKind::kPoisoned, ""}; }
  static Error field_not_found(std::string n) { return {ErrorKind::kFieldNotFound, std::move(n)}; }
  static Error invalid_argument(std::string d) {
    return {ErrorKind::kInvalidArgument, std::move(d)};
  }
  static Error thread(std::string d) { return {ErrorKind::kThread, std::move(d)}; }
  static Error missing_builder_argument(std::string n) {
    return {ErrorKind::kMissingBuilderArgument, std::move(n)};
  }
  static Error schema(std::string d) { return {ErrorKind::kSchema, std::move(d)}; }
  static Error system(std::string d) { return {ErrorKind::kSystem, std::move(d)}; }
  static Error incompatible(std::string d) { return {ErrorKind::kIncompatible, std::move(d)}; }
  static Error internal(std::string d) { return {ErrorKind::kInternal, std::move(d)}; }
  static Error deserialize(std::string d) { return {ErrorKind::kDeserialize, std::move(d)}; }

  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The full message, e.g. "Data corrupted: 'footer magic is 7'".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string detail_;
};

}  // namespace vorlane
