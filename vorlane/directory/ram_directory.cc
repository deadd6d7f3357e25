/*
 * Keeps files as immutable shared byte buffers in one mutex-guarded map. Writers collect bytes
 * privately and replace the map entry on flush(), so slices opened earlier go on showing the old
 * contents. Locks are built on the exclusive creation in open_write(). Writers share ownership of
 * the state, while lock guards refer to it only weakly.
 */
#include "vorlane/directory/ram_directory.h"

#include <chrono>
#include <thread>

#include "vorlane/core/log.h"

namespace vorlane {
namespace {

// A blocking request sleeps between attempts but not after the last, so it gives up after 99
// pauses, about 9.9 seconds.
constexpr int kBlockingLockAttempts = 100;
constexpr std::chrono::milliseconds kBlockingLockPause{100};

// Buffers in memory and publishes a copy of everything written on flush().
class RamWriter : public TerminatingWrite {
 public:
  RamWriter(std::shared_ptr<RamDirectory::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}

  Result<void> write(ByteSpan data) override {
    VL_CHECK(!terminated_, "write after terminate");
    put_bytes(data_, data);
    return {};
  }
  Result<void> flush() override {
    // Each flush copies everything written so far: writing "ab", flushing, writing "c" and
    // flushing publishes "ab" and then "abc". The copy is made before taking the lock to keep the
    // critical section short.
    auto published = std::make_shared<const Bytes>(data_);
    std::scoped_lock lock(state_->mu);
    state_->files.insert_or_assign(path_, std::move(published));
    return {};
  }
  Result<void> terminate() override {
    VL_CHECK(!terminated_, "terminate called twice");
    terminated_ = true;
    return flush();
  }
  using Write::write;

 private:
  std::shared_ptr<RamDirectory::State> state_;
  std::string path_;
  Bytes data_;
  bool terminated_ = false;
};

}  // namespace

std::shared_ptr<RamDirectory> RamDirectory::create() {
  return std::shared_ptr<RamDirectory>(new RamDirectory());
}

Result<FileSlice> RamDirectory::open_read(std::string_view path) {
  std::scoped_lock lock(state_->mu);
  const auto it = state_->files.find(path);
  if (it == state_->files.end()) {
    return directory_error::file_does_not_exist(path);
  }
  const std::shared_ptr<const Bytes>& bytes = it->second;
  // The slice shares ownership of the buffer, so it survives the file being replaced or deleted.
  return FileSlice(bytes, ByteSpan(*bytes));
}

Result<WritePtr> RamDirectory::open_write(std::string_view path) {
  std::scoped_lock lock(state_->mu);
  // The empty entry claims the name at once, so a second open_write() fails even before the first
  // writer flushes. A writer dropped without a flush leaves the file empty.
  const auto [it, inserted] = state_->files.emplace(path, std::make_shared<const Bytes>());
  if (!inserted) {
    return directory_error::file_already_exists(path);
  }
  return WritePtr(std::make_unique<RamWriter>(state_, std::string(path)));
}

Result<Bytes> RamDirectory::atomic_read(std::string_view path) {
  VL_TRY_ASSIGN(const FileSlice slice, open_read(path));
  return Bytes(slice.span().begin(), slice.span().end());
}

Result<void> RamDirectory::atomic_write(std::string_view path, ByteSpan data) {
  auto bytes = std::make_shared<const Bytes>(data.begin(), data.end());
  {
    std::scoped_lock lock(state_->mu);
    state_->files.insert_or_assign(std::string(path), std::move(bytes));
  }
  // The callbacks run after the mutex is released, so they can read this directory without
  // deadlocking.
  if (path == kMetaFileName) {
    state_->watchers.broadcast();
  }
  return {};
}

Result<void> RamDirectory::delete_file(std::string_view path) {
  std::scoped_lock lock(state_->mu);
  const auto it = state_->files.find(path);
  if (it == state_->files.end()) {
    return directory_error::delete_does_not_exist(path);
  }
  state_->files.erase(it);
  return {};
}

Result<bool> RamDirectory::exists(std::string_view path) {
  std::scoped_lock lock(state_->mu);
  return state_->files.contains(path);
}

Result<DirectoryLock> RamDirectory::try_acquire_lock(const Lock& lock) {
  // The writer is dropped on return; the empty file it created is what marks the lock as held.
  auto writer = open_write(lock.filepath);
  if (!writer.ok()) {
    return directory_error::lock_busy();
  }
  // A weak reference keeps a forgotten guard from holding all files in memory. Once the state is
  // gone, releasing does nothing.
  std::weak_ptr<State> weak_state = state_;
  std::string path(lock.filepath);
  return DirectoryLock([weak_state, path] {
    logger("vorlane::directory")->debug("releasing lock {}", vorlane::quoted(path));
    if (auto state = weak_state.lock()) {
      std::scoped_lock guard(state->mu);
      state->files.erase(path);
    }
  });
}

Result<DirectoryLock> RamDirectory::acquire_lock(const Lock& lock) {
  if (!lock.is_blocking) {
    return try_acquire_lock(lock);
  }
  for (int attempt = 1;; ++attempt) {
    auto acquired = try_acquire_lock(lock);
    if (acquired.ok() || attempt == kBlockingLockAttempts) {
      return acquired;
    }
    std::this_thread::sleep_for(kBlockingLockPause);
  }
}

Result<WatchHandle> RamDirectory::watch(WatchCallback callback) {
  return state_->watchers.subscribe(std::move(callback));
}

Result<void> RamDirectory::persist(Directory& destination) {
  std::map<std::string, std::shared_ptr<const Bytes>, std::less<>> files;
  {
    std::scoped_lock lock(state_->mu);
    // Copies only the pointers, then writes without the lock. The result is a snapshot: later
    // changes are not included. The first failure stops the copy and leaves the files already
    // written in the destination.
    files = state_->files;
  }
  for (const auto& [path, bytes] : files) {
    VL_TRY_ASSIGN(WritePtr writer, destination.open_write(path));
    VL_TRY(writer->write(ByteSpan(*bytes)));
    VL_TRY(writer->terminate());
  }
  return {};
}

// Counts published contents only; bytes still waiting in a writer are not included.
size_t RamDirectory::total_mem_usage() {
  std::scoped_lock lock(state_->mu);
  size_t total = 0;
  for (const auto& [path, bytes] : state_->files)
    total += bytes->size();
  return total;
}

}  // namespace vorlane
