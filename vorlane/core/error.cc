/*
 * Turns an Error into the text users see and builds the combined detail for lock failures. The
 * message depends on nothing but the kind and the detail, so two equal errors read the same.
 */
#include "vorlane/core/error.h"

namespace vorlane {

// Joins the parts with a full stop, so "busy" and "Close it" give "busy. Close it"; to_string()
// adds its prefix in front of that.
Error Error::lock_failure(std::string_view lock_error, std::string_view message) {
  std::string detail(lock_error);
  detail += ". ";
  detail += message;
  return {ErrorKind::kLockFailure, std::move(detail)};
}

std::string Error::to_string() const {
  // The inner parentheses matter: prefix + "'" on its own would add two pointers and not compile.
  auto quoted = [this](const char* prefix) { return prefix + ("'" + detail_ + "'"); };
  switch (kind_) {
    case ErrorKind::kOpenDirectory:
      return quoted("Failed to open the directory: ");
    case ErrorKind::kOpenRead:
      return quoted("Failed to open file for read: ");
    case ErrorKind::kOpenWrite:
      return quoted("Failed to open file for write: ");
    case ErrorKind::kIndexAlreadyExists:
      return "Index already exists";
    case ErrorKind::kLockFailure:
      return "Failed to acquire Lockfile: " + detail_;
    case ErrorKind::kIo:
      return quoted("An IO error occurred: ");
    case ErrorKind::kDataCorrupted:
      return quoted("Data corrupted: ");
    case ErrorKind::kPoisoned:
      return "A thread holding the locked panicked and poisoned the lock";
    case ErrorKind::kFieldNotFound:
      return quoted("The field does not exist: ");
    case ErrorKind::kInvalidArgument:
      return quoted("An invalid argument was passed: ");
    case ErrorKind::kThread:
      return quoted("An error occurred in a thread: ");
    case ErrorKind::kMissingBuilderArgument:
      return quoted("Missing required index builder argument when open/create index: ");
    case ErrorKind::kSchema:
      return quoted("Schema error: ");
    case ErrorKind::kSystem:
      return quoted("System error.");
    case ErrorKind::kIncompatible:
      return detail_;
    case ErrorKind::kInternal:
      return quoted("Internal error: ");
    case ErrorKind::kDeserialize:
      return "Deserialize error: " + detail_;
  }
  // Reached when kind_ holds a value that matches no enumerator, since the switch has a case for
  // each one.
  return detail_;
}

}  // namespace vorlane
