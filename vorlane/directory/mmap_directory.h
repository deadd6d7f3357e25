#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vorlane/directory/directory.h"

namespace vorlane {

namespace detail {
class MetaFileWatcher;
struct MmapRegion;
}  // namespace detail

// A directory on a file-system folder. Files are read by mapping them into memory; a file
// mapped by several readers is mapped once and unmapped when its last slice is dropped.
// Thread-safe.
//
// Writers create files exclusively, buffer 8192 bytes and fsync on terminate(). Atomic
// writes go through a ".tmp" file renamed over the target. Locks are open-file-description
// locks, so two holders exclude each other in one process as across processes, and a
// killed holder releases its lock. The first watch() starts the meta.json watcher thread.
class MmapDirectory : public Directory {
 public:
  // Fails with kOpenDirectory: "Directory does not exist: '{path}'." or "Path exists but is
  // not a directory: '{path}'.". The path is canonicalized.
  static Result<std::shared_ptr<MmapDirectory>> open(const std::filesystem::path& path);
  ~MmapDirectory() override;

  const std::filesystem::path& root() const { return root_; }

  Result<FileSlice> open_read(std::string_view path) override;
  Result<WritePtr> open_write(std::string_view path) override;
  Result<Bytes> atomic_read(std::string_view path) override;
  // Fails with kIo "Path {} does not have parent directory." when the target has none.
  Result<void> atomic_write(std::string_view path, ByteSpan data) override;
  Result<void> delete_file(std::string_view path) override;
  Result<bool> exists(std::string_view path) override;
  std::optional<FileStamp> stamp(std::string_view path) override;
  Result<DirectoryLock> acquire_lock(const Lock& lock) override;
  Result<WatchHandle> watch(WatchCallback callback) override;
  Result<void> sync_directory() override;

 private:
  explicit MmapDirectory(std::filesystem::path root);
  std::filesystem::path resolve(std::string_view path) const { return root_ / path; }

  // Constant after construction.
  const std::filesystem::path root_;
  const std::shared_ptr<WatchCallbackList> watchers_;

  std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<const detail::MmapRegion>>
      mmap_cache_;                                    // Guarded by mu_.
  std::unique_ptr<detail::MetaFileWatcher> watcher_;  // Guarded by mu_; started on demand.
};

}  // namespace vorlane
