#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vorlane/directory/directory.h"

namespace vorlane {

// A directory in memory: a map from path to shared bytes. Used for throw-away indexes and
// tests. Thread-safe.
//
// Written bytes become visible when the writer is flushed or terminated. Locks are lock
// files created exclusively and deleted on release; a blocking lock is retried up to 100
// times, 100 ms apart. atomic_write of meta.json calls the watch callbacks on the writing
// thread. sync_directory does nothing.
class RamDirectory : public Directory {
 public:
  static std::shared_ptr<RamDirectory> create();

  Result<FileSlice> open_read(std::string_view path) override;
  Result<WritePtr> open_write(std::string_view path) override;
  Result<Bytes> atomic_read(std::string_view path) override;
  Result<void> atomic_write(std::string_view path, ByteSpan data) override;
  Result<void> delete_file(std::string_view path) override;
  Result<bool> exists(std::string_view path) override;
  Result<DirectoryLock> acquire_lock(const Lock& lock) override;
  Result<WatchHandle> watch(WatchCallback callback) override;
  Result<void> sync_directory() override { return {}; }

  // Copies every file into `destination` (through open_write, so it must not hold them).
  Result<void> persist(Directory& destination);

  // Total size of all files in bytes.
  size_t total_mem_usage();

  // The files and their contents, shared with the open writers and lock guards.
  struct State {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const Bytes>, std::less<>> files;  // Guarded by mu.
    WatchCallbackList watchers;
  };

 private:
  RamDirectory() : state_(std::make_shared<State>()) {}
  Result<DirectoryLock> try_acquire_lock(const Lock& lock);

  std::shared_ptr<State> state_;
};

}  // namespace vorlane
