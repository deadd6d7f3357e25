/*
 * Implements a file-system directory on Linux system calls. Reads map a whole file and share that
 * mapping through a cache of weak pointers, so the slices, not the directory, keep a mapping
 * alive. Ordinary writes go through an exclusively created, buffered file whose terminate() makes
 * its contents durable, while sync_directory() does the same for the names in the root.
 * atomic_write() instead renames a synced temporary file over the target. mu_ guards the mapping
 * cache and the watcher that the first watch() starts.
 */
#include "vorlane/directory/mmap_directory.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorlane/core/log.h"
#include "vorlane/directory/detail/meta_file_watcher.h"

namespace vorlane {
namespace detail {

// One mapping of a whole file; unmapped when the last slice over it is dropped.
struct MmapRegion {
  MmapRegion(void* address, size_t length) : addr(address), len(length) {}
  ~MmapRegion() {
    if (addr != nullptr) ::munmap(addr, len);
  }
  // A copy would unmap the same range a second time.
  MmapRegion(const MmapRegion&) = delete;
  MmapRegion& operator=(const MmapRegion&) = delete;
  ByteSpan span() const { return {static_cast<const uint8_t*>(addr), len}; }

  // Null for an empty file, which has no mapping to release.
  void* addr;
  size_t len;
};

}  // namespace detail

namespace {

constexpr size_t kWriteBufferSize = 8192;

// Callers save errno in a local first, because building the message or closing a descriptor may
// change it.
std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::directory");
}

// Writes all of `data`, retrying on short writes and interruptions. Returns 0 or an errno.
int write_all(int fd, ByteSpan data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    data = data.subspan(size_t(n));
  }
  return 0;
}

// Makes the entries of a folder durable, such as a name just created or renamed; syncing a file
// covers only the file itself. Returns 0 or an errno.
int fsync_path(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) < 0 ? errno : 0;
  ::close(fd);
  return rc;
}

// ".tmp" followed by 6 random letters or digits.
std::string temp_file_name() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint8_t random[6] = {};
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    // Only the uniqueness matters (O_EXCL retries on a clash); fall back to the clock.
    const uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // Takes the low 48 bits of the clock, lowest byte first: 0x0102 gives random[0] = 2 and
    // random[1] = 1.
    for (size_t i = 0; i < sizeof random; ++i)
      random[i] = uint8_t(t >> (8 * i));
  }
  std::string name = ".tmp";
  for (const uint8_t r : random)
    name += kAlphabet[r % kAlphabet.size()];
  return name;
}

// A file opened exclusively for writing, with an 8192-byte buffer. terminate() flushes,
// fsyncs and closes; a writer dropped before that still flushes what it buffered.
class MmapFileWriter final : public TerminatingWrite {
 public:
  MmapFileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kWriteBufferSize);
  }
  ~MmapFileWriter() override {
    if (fd_ >= 0) {
      (void)flush_buffer();
      ::close(fd_);
    }
  }

  Result<void> write(ByteSpan data) override {
    VL_CHECK(fd_ >= 0, "write after terminate");
    // With 8000 bytes buffered, 100 more fit (8100), while 300 more (8300) first push out the 8000
    // and are then buffered alone. Data of 8192 bytes or more that does not fit skips the buffer,
    // but only after the flush, which keeps the bytes in order.
    if (buffer_.size() + data.size() <= kWriteBufferSize) {
      put_bytes(buffer_, data);
      return {};
    }
    VL_TRY(flush_buffer());
    if (data.size() >= kWriteBufferSize) {
      return check(write_all(fd_, data), "write");
    }
    put_bytes(buffer_, data);
    return {};
  }
  Result<void> flush() override {
    VL_CHECK(fd_ >= 0, "flush after terminate");
    return flush_buffer();
  }
  Result<void> terminate() override {
    VL_CHECK(fd_ >= 0, "terminate called twice");
    VL_TRY(flush_buffer());
    // The buffer must reach the file before fsync, which covers only what was already written.
    VL_TRY(check(::fsync(fd_) < 0 ? errno : 0, "fsync"));
    const int fd = fd_;
    // Cleared before close() so that the destructor does not close the descriptor again, even when
    // close() reports an error. If the flush or fsync fails earlier, fd_ stays set and the
    // destructor closes it.
    fd_ = -1;
    return check(::close(fd) < 0 ? errno : 0, "close");
  }
  using Write::write;

 private:
  Result<void> flush_buffer() {
    const int error = write_all(fd_, buffer_);
    // Emptied whether or not the write succeeded, so the destructor does not repeat a failed
    // write.
    buffer_.clear();
    return check(error, "write");
  }
  Result<void> check(int error, const char* what) const {
    if (error == 0) return {};
    return Error::io("failed to " + std::string(what) + " " + vorlane::quoted(path_.string()) +
                     ": " + errno_text(error));
  }

  int fd_;
  const std::filesystem::path path_;
  Bytes buffer_;
};

}  // namespace

MmapDirectory::MmapDirectory(std::filesystem::path root)
    : root_(std::move(root)), watchers_(std::make_shared<WatchCallbackList>()) {}

// Defined here, where MetaFileWatcher is complete; the header only declares it, and destroying the
// unique_ptr needs the full type.
MmapDirectory::~MmapDirectory() = default;

Result<std::shared_ptr<MmapDirectory>> MmapDirectory::open(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    return directory_error::directory_does_not_exist(path.string());
  }
  if (!std::filesystem::is_directory(status)) {
    return directory_error::not_a_directory(path.string());
  }
  // The canonical path is absolute, so the root keeps naming the same folder if the process
  // changes its working directory.
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return Error::open_directory("IoError '" + ec.message() + "' while create directory in: '" +
                                 path.string() + "'.");
  }
  return std::shared_ptr<MmapDirectory>(new MmapDirectory(std::move(canonical)));
}

Result<FileSlice> MmapDirectory::open_read(std::string_view path) {
  const std::string key(path);
  // Held through the open and the mapping, so two threads asking for the same uncached file share
  // one region instead of mapping it twice.
  std::scoped_lock lock(mu_);
  if (const auto it = mmap_cache_.find(key); it != mmap_cache_.end()) {
    // An entry whose last slice is gone yields null here; the file is then mapped afresh and the
    // entry replaced below.
    if (auto region = it->second.lock()) {
      return FileSlice(region, region->span());
    }
  }
  const std::filesystem::path full = resolve(path);
  const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return directory_error::file_does_not_exist(path);
    return directory_error::read_io(errno_text(error), full.string());
  }
  struct stat st {};
  if (::fstat(fd, &st) < 0) {
    const int error = errno;
    ::close(fd);
    return directory_error::read_io(errno_text(error), full.string());
  }
  void* addr = nullptr;
  // mmap rejects a length of zero, so an empty file keeps a null address and yields an empty span.
  if (st.st_size > 0) {
    addr = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      return directory_error::read_io(errno_text(error), full.string());
    }
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed, so no descriptor is held for a file
  // being read.
  auto region = std::make_shared<const detail::MmapRegion>(addr, size_t(st.st_size));
  // Expired entries are dropped only on a cache miss, which keeps the map from growing with names
  // no longer read.
  std::erase_if(mmap_cache_, [](const auto& entry) { return entry.second.expired(); });
  mmap_cache_[key] = region;
  return FileSlice(region, region->span());
}

Result<WritePtr> MmapDirectory::open_write(std::string_view path) {
  const std::filesystem::path full = resolve(path);
  // O_EXCL makes the existence check and the creation one step, so of two callers racing for a
  // name just one gets a writer. The writer then owns the descriptor.
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return directory_error::file_already_exists(path);
    return directory_error::write_io(errno_text(error), full.string());
  }
  return WritePtr(std::make_unique<MmapFileWriter>(fd, full));
}

// Copies the contents instead of mapping them, so the result does not depend on the file or the
// cache afterwards.
Result<Bytes> MmapDirectory::atomic_read(std::string_view path) {
  const std::filesystem::path full = resolve(path);
  const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return directory_error::file_does_not_exist(path);
    return directory_error::read_io(errno_text(error), full.string());
  }
  Bytes out;
  uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return directory_error::read_io(errno_text(error), full.string());
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Result<void> MmapDirectory::atomic_write(std::string_view path, ByteSpan data) {
  const std::filesystem::path full = resolve(path);
  const std::filesystem::path parent = full.parent_path();
  if (parent.empty()) {
    return Error::io("Path {} does not have parent directory.");
  }
  log()->debug("atomic write {}", vorlane::quoted(full.string()));
  std::filesystem::path temp;
  int fd = -1;
  while (fd < 0) {
    // The temporary file sits beside its target because rename cannot cross file systems. A name
    // clash (EEXIST) draws another name; other errors end the loop.
    temp = parent / temp_file_name();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (const int error = errno; fd < 0 && error != EEXIST) {
      return Error::io("failed to create " + vorlane::quoted(temp.string()) + ": " +
                       errno_text(error));
    }
  }
  // Each step runs only if the earlier ones succeeded, except close(), which must run regardless.
  // The first error is the one reported. Syncing before the rename ensures that the target name
  // never refers to contents not yet on disk.
  int error = write_all(fd, data);
  if (error == 0 && ::fsync(fd) < 0) error = errno;
  if (::close(fd) < 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), full.c_str()) < 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Error::io("failed to write " + vorlane::quoted(full.string()) + ": " +
                     errno_text(error));
  }
  // The rename itself is durable only once the folder is synced. A failure here is reported
  // although the new contents are already in place.
  if (const int sync_error = fsync_path(parent); sync_error != 0) {
    return Error::io("failed to sync " + vorlane::quoted(parent.string()) + ": " +
                     errno_text(sync_error));
  }
  return {};
}

Result<void> MmapDirectory::delete_file(std::string_view path) {
  const std::filesystem::path full = resolve(path);
  {
    // A file created again under this name must not be served from the old mapping.
    std::scoped_lock lock(mu_);
    mmap_cache_.erase(std::string(path));
  }
  // Slices handed out earlier own their region, and a mapping outlives the unlink, so current
  // readers can go on reading the deleted file.
  if (::unlink(full.c_str()) < 0) {
    const int error = errno;
    if (error == ENOENT) return directory_error::delete_does_not_exist(path);
    return directory_error::delete_io(path, errno_text(error));
  }
  return {};
}

Result<bool> MmapDirectory::exists(std::string_view path) {
  const std::filesystem::path full = resolve(path);
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0) return true;
  const int error = errno;
  // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it. Other
  // failures, such as a denied permission, leave the answer unknown and are errors.
  if (error == ENOENT || error == ENOTDIR) return false;
  return directory_error::read_io(errno_text(error), full.string());
}

std::optional<FileStamp> MmapDirectory::stamp(std::string_view path) {
  const std::filesystem::path full = resolve(path);
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return std::nullopt;
  // Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2,000,000,005.
  const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{uint64_t(st.st_ino), uint64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

Result<DirectoryLock> MmapDirectory::acquire_lock(const Lock& lock) {
  const std::filesystem::path full = resolve(lock.filepath);
  // A write lock needs a descriptor open for writing. An existing lock file is normal and does not
  // mean that the lock is held.
  const int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    log()->warn("failed to open lock file {}: {}", vorlane::quoted(full.string()),
                errno_text(error));
    return directory_error::lock_io();
  }
  // Open-file-description locks belong to this descriptor, not to the process: a second
  // descriptor on the same file conflicts even in the same process.
  struct flock request {};
  // The zeroed start and length cover the whole file, and open-file-description locks require the
  // zero l_pid.
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  const int command = lock.is_blocking ? F_OFD_SETLKW : F_OFD_SETLK;
  int rc;
  do {
    rc = ::fcntl(fd, command, &request);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int error = errno;
    ::close(fd);
    // These codes mean that another descriptor holds the lock.
    if (error == EAGAIN || error == EACCES) return directory_error::lock_busy();
    log()->warn("failed to lock {}: {}", vorlane::quoted(full.string()), errno_text(error));
    return directory_error::lock_io();
  }
  // The guard owns the descriptor from here on. Unlocking explicitly frees the lock even if a
  // forked child still has a copy of the descriptor. The lock file stays on disk.
  return DirectoryLock([fd, path = full.string()] {
    log()->debug("releasing lock {}", vorlane::quoted(path));
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &unlock);
    ::close(fd);
  });
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback callback) {
  {
    // Under the lock, concurrent first calls create a single watcher. It shares the callback list,
    // so later subscribers need no new thread.
    std::scoped_lock lock(mu_);
    if (!watcher_) {
      watcher_ = std::make_unique<detail::MetaFileWatcher>(root_ / kMetaFileName, watchers_);
    }
  }
  return watchers_->subscribe(std::move(callback));
}

Result<void> MmapDirectory::sync_directory() {
  if (const int error = fsync_path(root_); error != 0) {
    return Error::io("failed to sync " + vorlane::quoted(root_.string()) + ": " +
                     errno_text(error));
  }
  return {};
}

}  // namespace vorlane
