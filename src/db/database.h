#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace app {

// The program's handle on one database folder: the post index plus the "attachments"
// folder beside it. Not thread-safe: the running program keeps it behind a mutex.
class Database {
 public:
  // Opens the database in `path`, creating the folder (with missing parents) when it
  // does not exist. With `allow_recreate`, an index written by an incompatible version
  // is replaced by an empty one.
  static Result<Database> open(const std::filesystem::path& path, bool allow_recreate);

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& attachments_dir() const { return attachments_dir_; }

 private:
  explicit Database(std::filesystem::path dir);

  std::filesystem::path dir_;
  std::filesystem::path attachments_dir_;
};

// Deletes `path` recursively, but only when it holds a database (a regular file
// "meta.json"); then makes sure a folder exists at `path`. A folder without
// "meta.json" is left untouched.
Result<void> erase_db_dir(const std::filesystem::path& path);

}  // namespace app
