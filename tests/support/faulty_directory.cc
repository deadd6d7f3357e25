/*
 * An in-memory directory for tests that can fail a chosen operation and simulate a crash. Mutating
 * operations go through step(), which counts them and decides whether to inject an error, before
 * they change anything. Two views are kept: names_ and an inode's data are what a running process
 * sees, while durable_names_ and synced are what survives crash(). File contents become durable
 * through fsync(), and names through sync_directory() or atomic_write(), so a new file needs both.
 * mu_ guards this state, and FaultyWriter reaches it through the directory's own methods.
 */
#include "support/faulty_directory.h"

#include <chrono>
#include <vector>

namespace testing_support {

using vorlane::Bytes;
using vorlane::ByteSpan;
using vorlane::DirectoryLock;
using vorlane::Error;
using vorlane::FileSlice;
using vorlane::Result;
using vorlane::WritePtr;
namespace directory_error = vorlane::directory_error;

namespace {

constexpr size_t kWriteBufferSize = 8192;
// How long a blocking lock waits for its holder; far above any lock a test holds.
constexpr std::chrono::seconds kBlockingLockWait{30};

const char* op_name(FaultyDirectory::Op op) {
  switch (op) {
    case FaultyDirectory::Op::kCreate:
      return "create";
    case FaultyDirectory::Op::kWrite:
      return "write";
    case FaultyDirectory::Op::kSync:
      return "fsync";
    case FaultyDirectory::Op::kRename:
      return "rename";
    case FaultyDirectory::Op::kDelete:
      return "delete";
  }
  return "?";
}

// Buffers like MmapDirectory's writer, so that the operations counted are the writes a
// real file would get.
class FaultyWriter final : public vorlane::TerminatingWrite {
 public:
  FaultyWriter(std::shared_ptr<FaultyDirectory> dir, std::shared_ptr<FaultyDirectory::Inode> inode,
               std::string path)
      : dir_(std::move(dir)), inode_(std::move(inode)), path_(std::move(path)) {}
  // A writer dropped without terminate() still hands over its buffered bytes, as an uncounted
  // write that cannot fail because a destructor has no way to report an error. They are not
  // synced, so a crash loses them.
  ~FaultyWriter() override {
    if (!terminated_) dir_->append_unchecked(*inode_, buffer_);
  }

  Result<void> write(ByteSpan data) override {
    // With 8000 bytes buffered, 200 more would exceed 8192: the 8000 go out as one counted write
    // and the 200 start a new buffer.
    if (buffer_.size() + data.size() <= kWriteBufferSize) {
      vorlane::put_bytes(buffer_, data);
      return {};
    }
    VL_TRY(flush_buffer());
    if (data.size() >= kWriteBufferSize) return dir_->append(*inode_, data, path_);
    vorlane::put_bytes(buffer_, data);
    return {};
  }
  Result<void> flush() override { return flush_buffer(); }
  Result<void> terminate() override {
    // Set first, so that the destructor appends nothing even when the flush or the sync fails.
    terminated_ = true;
    VL_TRY(flush_buffer());
    return dir_->fsync(*inode_, path_);
  }
  using Write::write;

 private:
  Result<void> flush_buffer() {
    // An empty buffer must not count as an operation, or the numbers given to fail_at() would
    // shift.
    if (buffer_.empty()) return {};
    // The buffer is emptied before the append, so bytes of a failed write are lost and not retried
    // by a later flush.
    const Bytes pending = std::move(buffer_);
    buffer_.clear();
    return dir_->append(*inode_, pending, path_);
  }

  std::shared_ptr<FaultyDirectory> dir_;
  std::shared_ptr<FaultyDirectory::Inode> inode_;
  std::string path_;
  Bytes buffer_;
  bool terminated_ = false;
};

}  // namespace

// The object must be owned by a shared_ptr, because open_write() and acquire_lock() derive
// pointers from it.
std::shared_ptr<FaultyDirectory> FaultyDirectory::create() {
  return std::shared_ptr<FaultyDirectory>(new FaultyDirectory());
}

// Counts from now on: after 5 operations, n = 2 makes the seventh fail. Zero disarms the failure.
// With sticky set, later operations fail as well; otherwise a retry succeeds.
void FaultyDirectory::fail_at(uint64_t n, bool sticky) {
  std::scoped_lock lock(mu_);
  fail_at_ = n == 0 ? 0 : ops_ + n;
  sticky_ = sticky;
  failed_ = false;
}

uint64_t FaultyDirectory::operations() const {
  std::scoped_lock lock(mu_);
  return ops_;
}

bool FaultyDirectory::failed() const {
  std::scoped_lock lock(mu_);
  return failed_;
}

// Means something only while failed() is true, since fail_at() does not reset it.
FaultyDirectory::Op FaultyDirectory::failed_op() const {
  std::scoped_lock lock(mu_);
  return failed_op_;
}

// The caller must hold mu_. A failing operation is counted too, and with sticky failures the first
// one's kind is kept.
Result<void> FaultyDirectory::step(Op op, std::string_view path) {
  ++ops_;
  const bool fail = fail_at_ != 0 && (ops_ == fail_at_ || (sticky_ && ops_ > fail_at_));
  if (!fail) return {};
  if (!failed_) failed_op_ = op;
  failed_ = true;
  return Error::io("injected failure of " + std::string(op_name(op)) + " on '" + std::string(path) +
                   "'");
}

// An injected failure adds no bytes at all; partial writes are not simulated.
Result<void> FaultyDirectory::append(Inode& inode, ByteSpan data, std::string_view path) {
  std::scoped_lock lock(mu_);
  VL_TRY(step(Op::kWrite, path));
  vorlane::put_bytes(inode.data, data);
  return {};
}

void FaultyDirectory::append_unchecked(Inode& inode, ByteSpan data) {
  std::scoped_lock lock(mu_);
  vorlane::put_bytes(inode.data, data);
}

// Makes the contents durable but not the name: a new file still vanishes in a crash until the
// folder is synced.
Result<void> FaultyDirectory::fsync(Inode& inode, std::string_view path) {
  std::scoped_lock lock(mu_);
  VL_TRY(step(Op::kSync, path));
  inode.synced = inode.data;
  return {};
}

void FaultyDirectory::crash() {
  std::scoped_lock lock(mu_);
  // Files created since the last folder sync disappear, and files deleted since then come back.
  names_ = durable_names_;
  for (auto& [name, inode] : names_)
    inode->data = inode->synced;
  locks_.clear();
  // Locks handed out before the crash carry the old epoch, so releasing them later cannot free a
  // lock taken afterwards.
  ++lock_epoch_;
  lock_released_.notify_all();
}

std::set<std::string> FaultyDirectory::list_files() const {
  std::scoped_lock lock(mu_);
  std::set<std::string> names;
  for (const auto& [name, inode] : names_)
    names.insert(name);
  return names;
}

// Reads do not pass through step(), so they are neither counted nor failed.
Result<FileSlice> FaultyDirectory::open_read(std::string_view path) {
  std::scoped_lock lock(mu_);
  const auto it = names_.find(path);
  if (it == names_.end()) return directory_error::file_does_not_exist(path);
  return vorlane::OwnedBytes::from_vector(it->second->data);
}

Result<WritePtr> FaultyDirectory::open_write(std::string_view path) {
  std::scoped_lock lock(mu_);
  // Checked before step(), so a refused create does not use up an operation.
  if (names_.contains(path)) return directory_error::file_already_exists(path);
  VL_TRY(step(Op::kCreate, path));
  auto inode = std::make_shared<Inode>();
  // The name and the writer share the inode, so written data is visible to readers before
  // terminate(), and the writer keeps working if the file is deleted.
  names_.emplace(std::string(path), inode);
  return WritePtr(std::make_unique<FaultyWriter>(shared_from_this(), inode, std::string(path)));
}

Result<Bytes> FaultyDirectory::atomic_read(std::string_view path) {
  std::scoped_lock lock(mu_);
  const auto it = names_.find(path);
  if (it == names_.end()) return directory_error::file_does_not_exist(path);
  return it->second->data;
}

Result<void> FaultyDirectory::atomic_write(std::string_view path, ByteSpan data) {
  {
    std::scoped_lock lock(mu_);
    // A temporary file written and synced, renamed over the target, then the folder
    // synced: a failure before the rename leaves the target as it was.
    VL_TRY(step(Op::kCreate, path));
    VL_TRY(step(Op::kWrite, path));
    VL_TRY(step(Op::kSync, path));
    VL_TRY(step(Op::kRename, path));
    // A new inode replaces the old one instead of changing it, because durable_names_ may still
    // point to the old one and a crash must bring back its contents.
    auto inode = std::make_shared<Inode>();
    inode->data.assign(data.begin(), data.end());
    inode->synced = inode->data;
    names_.insert_or_assign(std::string(path), std::move(inode));
    // The fifth step. If it fails the caller gets an error although readers already see the new
    // contents; a crash then restores the previous file.
    VL_TRY(step(Op::kSync, path));
    durable_names_ = names_;
  }
  // Sent after mu_ is released, so that a callback can use the directory without blocking on it.
  if (path == vorlane::kMetaFileName) watchers_.broadcast();
  return {};
}

Result<void> FaultyDirectory::delete_file(std::string_view path) {
  std::scoped_lock lock(mu_);
  const auto it = names_.find(path);
  if (it == names_.end()) return directory_error::delete_does_not_exist(path);
  VL_TRY(step(Op::kDelete, path));
  // Only the current name goes; durable_names_ keeps the inode until the next folder sync.
  names_.erase(it);
  return {};
}

Result<bool> FaultyDirectory::exists(std::string_view path) {
  std::scoped_lock lock(mu_);
  return names_.contains(path);
}

Result<DirectoryLock> FaultyDirectory::acquire_lock(const vorlane::Lock& lock) {
  std::unique_lock guard(mu_);
  const std::string name(lock.filepath);
  if (locks_.contains(name)) {
    if (!lock.is_blocking) return directory_error::lock_busy();
    // Waiting releases mu_, which lets the holder free its lock. A timeout is reported as busy,
    // like a non-blocking attempt.
    if (!lock_released_.wait_for(guard, kBlockingLockWait,
                                 [&] { return !locks_.contains(name); })) {
      return directory_error::lock_busy();
    }
  }
  locks_.insert(name);
  // A weak pointer, so that an outstanding lock neither keeps the directory alive nor touches it
  // after it is gone.
  std::weak_ptr<FaultyDirectory> weak = weak_from_this();
  const uint64_t epoch = lock_epoch_;
  return DirectoryLock([weak, name, epoch] {
    if (auto dir = weak.lock()) {
      std::scoped_lock released(dir->mu_);
      // A lock from epoch 0 released after a crash finds epoch 1 and leaves the new holder's entry
      // in place.
      if (dir->lock_epoch_ == epoch) dir->locks_.erase(name);
      dir->lock_released_.notify_all();
    }
  });
}

Result<vorlane::WatchHandle> FaultyDirectory::watch(vorlane::WatchCallback callback) {
  return watchers_.subscribe(std::move(callback));
}

Result<void> FaultyDirectory::sync_directory() {
  std::scoped_lock lock(mu_);
  VL_TRY(step(Op::kSync, "."));
  // Covers names only: a file that was never fsynced survives a crash as an empty file.
  durable_names_ = names_;
  return {};
}

}  // namespace testing_support
