#pragma once

#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vorlane/directory/directory.h"

namespace vorlane {

// What one garbage collection did.
struct GarbageCollectionResult {
  std::vector<std::string> deleted_files;           // removed (or already gone)
  std::vector<std::string> failed_to_delete_files;  // kept managed, retried next time
};

// The directory an index works through. It records in ".managed.json" every file it
// creates (names beginning with a dot excepted), so that files no longer used can be
// deleted; it closes every written file with the footer (footer_format.h) and strips the
// footer again on read. Everything else passes through to the inner directory; atomic
// writes get no footer and are not managed. Thread-safe.
class ManagedDirectory : public Directory {
 public:
  // Reads ".managed.json" (missing means no managed file). Fails with kDataCorrupted
  // "Managed file cannot be deserialized: {cause}. " when it does not parse.
  static Result<std::shared_ptr<ManagedDirectory>> wrap(std::shared_ptr<Directory> inner);

  // The file body without its footer. Fails like the inner open_read, with kOpenRead
  // "IoError: '{footer error}' happened while opening the following file for Read: {path}"
  // for a damaged footer, and with kIncompatible for an unreadable index format version.
  Result<FileSlice> open_read(std::string_view path) override;
  // Registers `path` as managed (rewriting .managed.json first), then opens it; the footer
  // is appended by terminate().
  Result<WritePtr> open_write(std::string_view path) override;
  Result<Bytes> atomic_read(std::string_view path) override;
  Result<void> atomic_write(std::string_view path, ByteSpan data) override;
  Result<void> delete_file(std::string_view path) override;
  Result<bool> exists(std::string_view path) override;
  std::optional<FileStamp> stamp(std::string_view path) override;
  Result<DirectoryLock> acquire_lock(const Lock& lock) override;
  Result<WatchHandle> watch(WatchCallback callback) override;
  Result<void> sync_directory() override;

  // Deletes every managed file that `get_living_files` does not name. The living files are
  // listed while the meta lock is held, so that a reader opening segments meanwhile keeps
  // its files. A file that cannot be deleted stays managed and is tried again next time.
  // Fails with the meta lock error, or with the error of rewriting .managed.json.
  Result<GarbageCollectionResult> garbage_collect(
      const std::function<std::set<std::string>()>& get_living_files);

  // Recomputes the CRC-32 of a file's body and compares it with its footer. Returns
  // whether they match; fails when the file cannot be read or its footer is damaged.
  Result<bool> validate_checksum(std::string_view path);

  // The managed file names, sorted.
  std::set<std::string> list_managed_files() const;

  Directory& inner() { return *inner_; }

 private:
  ManagedDirectory(std::shared_ptr<Directory> inner, std::set<std::string, std::less<>> managed);
  Result<void> register_file_as_managed(std::string_view path);
  // REQUIRES: mu_ held exclusively.
  Result<void> save_managed_paths();

  // Constant after construction.
  const std::shared_ptr<Directory> inner_;

  mutable std::shared_mutex mu_;
  std::set<std::string, std::less<>> managed_paths_;  // Guarded by mu_.
};

// The text of ".managed.json" for these names: a compact JSON array and a newline.
std::string managed_paths_json(const std::set<std::string, std::less<>>& paths);

}  // namespace vorlane
