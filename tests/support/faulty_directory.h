#pragma once

// A directory in memory that fails on request and forgets what a crash would lose, for
// tests of the writer, commits, merges and garbage collection under failing disks and
// power cuts.
//
// It follows a POSIX file system the way the engine's MmapDirectory uses one, step by
// step, and counts each step as one operation:
//   kCreate  creating a file (open_write; a new temporary file in atomic_write)
//   kWrite   one write of buffered bytes into a file (a writer buffers 8192 bytes, like
//            MmapDirectory; a larger write goes out at once)
//   kSync    fsync of a file (terminate(), atomic_write) or of the folder
//            (sync_directory(), the end of atomic_write)
//   kRename  the rename that completes an atomic_write
//   kDelete  delete_file
// fail_at(n) makes the n-th operation from then on fail with an I/O error; the failure is
// a single one unless `sticky`, in which case every later operation fails too (a disk that
// is full or gone).
//
// Durability: a file's bytes survive a crash only up to its last fsync, and a name
// created, replaced or deleted survives only once the folder was synced after it. crash()
// drops everything else, as a power cut would, and releases the locks (the process that
// held them is gone). Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "vorlane/directory/directory.h"

namespace testing_support {

class FaultyDirectory : public vorlane::Directory,
                        public std::enable_shared_from_this<FaultyDirectory> {
 public:
  enum class Op { kCreate, kWrite, kSync, kRename, kDelete };

  static std::shared_ptr<FaultyDirectory> create();

  // Fails the n-th operation counted from now (1 is the next one); 0 disarms.
  void fail_at(uint64_t n, bool sticky = false);
  // Operations counted since the directory was made.
  uint64_t operations() const;
  // Whether the armed failure has happened, and on which operation kind.
  bool failed() const;
  Op failed_op() const;
  // Forgets what is not durable and releases every lock. REQUIRES: no writer is open.
  void crash();
  // The names of the files, sorted (temporary files never show).
  std::set<std::string> list_files() const;

  vorlane::Result<vorlane::FileSlice> open_read(std::string_view path) override;
  vorlane::Result<vorlane::WritePtr> open_write(std::string_view path) override;
  vorlane::Result<vorlane::Bytes> atomic_read(std::string_view path) override;
  vorlane::Result<void> atomic_write(std::string_view path, vorlane::ByteSpan data) override;
  vorlane::Result<void> delete_file(std::string_view path) override;
  vorlane::Result<bool> exists(std::string_view path) override;
  vorlane::Result<vorlane::DirectoryLock> acquire_lock(const vorlane::Lock& lock) override;
  vorlane::Result<vorlane::WatchHandle> watch(vorlane::WatchCallback callback) override;
  vorlane::Result<void> sync_directory() override;

  // One file: its bytes now and as of its last fsync.
  struct Inode {
    vorlane::Bytes data;
    vorlane::Bytes synced;
  };

  // The steps of a writer (see open_write).
  vorlane::Result<void> append(Inode& inode, vorlane::ByteSpan data, std::string_view path);
  vorlane::Result<void> fsync(Inode& inode, std::string_view path);
  // Bytes a writer dropped without terminate() had buffered: written, never counted.
  void append_unchecked(Inode& inode, vorlane::ByteSpan data);

 private:
  FaultyDirectory() = default;

  // Counts one operation; fails it when it is the armed one (or after it, when sticky).
  // REQUIRES: mu_ held.
  vorlane::Result<void> step(Op op, std::string_view path);

  mutable std::mutex mu_;
  std::condition_variable lock_released_;
  uint64_t ops_ = 0;                                                          // Guarded by mu_.
  uint64_t fail_at_ = 0;                                                      // Guarded by mu_.
  bool sticky_ = false;                                                       // Guarded by mu_.
  bool failed_ = false;                                                       // Guarded by mu_.
  Op failed_op_ = Op::kCreate;                                                // Guarded by mu_.
  std::map<std::string, std::shared_ptr<Inode>, std::less<>> names_;          // Guarded by mu_.
  std::map<std::string, std::shared_ptr<Inode>, std::less<>> durable_names_;  // Guarded by mu_.
  std::set<std::string, std::less<>> locks_;                                  // Guarded by mu_.
  uint64_t lock_epoch_ = 0;  // Guarded by mu_; a crash makes older lock guards inert.
  vorlane::WatchCallbackList watchers_;
};

}  // namespace testing_support
