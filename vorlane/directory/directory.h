#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"

namespace vorlane {

// The commit point of an index: replaced atomically by every commit.
inline constexpr std::string_view kMetaFileName = "meta.json";
// The list of files the engine created (see ManagedDirectory).
inline constexpr std::string_view kManagedFileName = ".managed.json";

// A lock file and how to wait for it.
struct Lock {
  std::string_view filepath;
  bool is_blocking = false;
};

// Held by the one IndexWriter of an index; a second writer fails at once.
inline constexpr Lock kIndexWriterLock{".vorlane-writer.lock", false};
// Held by garbage collection while it decides what to delete, and by readers while they
// open a new set of segments.
inline constexpr Lock kMetaLock{".vorlane-meta.lock", true};

// A held directory lock; released when dropped or by release(). Move-only.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  explicit DirectoryLock(std::function<void()> on_release) : on_release_(std::move(on_release)) {}
  ~DirectoryLock() { release(); }
  DirectoryLock(DirectoryLock&& other) noexcept : on_release_(std::move(other.on_release_)) {
    other.on_release_ = nullptr;
  }
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Releases the lock now; does nothing when it is not held.
  void release();
  bool held() const { return on_release_ != nullptr; }

 private:
  std::function<void()> on_release_;
};

// One version of a file, as the file system tells it without reading the file: its inode,
// size, and modification and change times. A file replaced by rename or rewritten gets a
// new stamp.
struct FileStamp {
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

using WatchCallback = std::function<void()>;

// Keeps a watch callback registered; the callback is dropped from its list when the last
// handle goes away. A broadcast that started before may still be running it.
class WatchHandle {
 public:
  WatchHandle() = default;
  explicit WatchHandle(std::shared_ptr<WatchCallback> callback) : callback_(std::move(callback)) {}

 private:
  std::shared_ptr<WatchCallback> callback_;
};

// The callbacks of one directory's watchers, held by weak reference. Thread-safe.
class WatchCallbackList {
 public:
  WatchHandle subscribe(WatchCallback callback);
  // Calls every live callback, in subscription order, on the calling thread. No lock is
  // held during the calls, so a callback may subscribe or read the directory.
  void broadcast();

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<WatchCallback>> callbacks_;  // Guarded by mu_.
};

// A flat namespace of files holding one index. Paths are file names relative to the
// directory. Implementations are thread-safe and shared through std::shared_ptr.
//
// Errors: kOpenRead ("File does not exist: '{path}'.", ...) from reads, kOpenWrite from
// open_write, kIo from writes, deletes and syncs, kLockFailure from acquire_lock (its
// detail is the lock error alone; callers add their advice with Error::lock_failure).
class Directory {
 public:
  virtual ~Directory() = default;

  // The whole file as read-only bytes that stay valid while the slice lives, even after
  // the file is deleted.
  virtual Result<FileSlice> open_read(std::string_view path) = 0;
  // A handle for reading ranges: the file's slice.
  Result<FileSlice> get_file_handle(std::string_view path) { return open_read(path); }
  // A buffered writer on a new file. Fails with kOpenWrite when the file exists. The file
  // is complete (and durable, on disk) only after terminate().
  virtual Result<WritePtr> open_write(std::string_view path) = 0;
  // Whole-file read and all-or-nothing replacement, for small files such as meta.json.
  virtual Result<Bytes> atomic_read(std::string_view path) = 0;
  virtual Result<void> atomic_write(std::string_view path, ByteSpan data) = 0;
  // Fails with kIo "File does not exist: '{path}'." when missing (see is_file_not_found).
  virtual Result<void> delete_file(std::string_view path) = 0;
  virtual Result<bool> exists(std::string_view path) = 0;
  // The stamp of `path` now, at the cost of one stat at most: lets a caller see that a
  // small file it read before (meta.json) is unchanged without reading it again. None when
  // the file cannot be stat'ed or the directory keeps no stamps (compare the contents then).
  virtual std::optional<FileStamp> stamp(std::string_view /*path*/) { return std::nullopt; }
  // Blocking locks wait until granted; non-blocking ones fail at once with the lock-busy
  // error (see is_lock_busy).
  virtual Result<DirectoryLock> acquire_lock(const Lock& lock) = 0;
  // Calls `callback` (from another thread) whenever meta.json changes, while the handle
  // lives.
  virtual Result<WatchHandle> watch(WatchCallback callback) = 0;
  // Makes creations, renames and deletions in the directory durable.
  virtual Result<void> sync_directory() = 0;
};

// The directory error texts, mapped into engine error kinds. `path` is written as given.
namespace directory_error {

Error directory_does_not_exist(std::string_view path);           // kOpenDirectory
Error not_a_directory(std::string_view path);                    // kOpenDirectory
Error file_does_not_exist(std::string_view path);                // kOpenRead
Error read_io(std::string_view error, std::string_view path);    // kOpenRead
Error file_already_exists(std::string_view path);                // kOpenWrite
Error write_io(std::string_view error, std::string_view path);   // kOpenWrite
Error delete_does_not_exist(std::string_view path);              // kIo
Error delete_io(std::string_view path, std::string_view error);  // kIo
Error lock_busy();                                               // kLockFailure
Error lock_io();                                                 // kLockFailure

}  // namespace directory_error

// Whether `error` says that the file to read or delete does not exist.
bool is_file_not_found(const Error& error);
// Whether `error` is the lock-busy error of a non-blocking lock.
bool is_lock_busy(const Error& error);

}  // namespace vorlane
