/*
 * Detects changes of one file by content and reports them from a background thread. The
 * constructor takes a first checksum and hands it to the thread, whose loop alternates a timed
 * wait with a new checksum and broadcasts when the two differ. The stop flag, its mutex and its
 * condition variable are owned jointly by the watcher and the thread, and the destructor uses them
 * to cut the wait short.
 */
#include "vorlane/directory/detail/meta_file_watcher.h"

#include <chrono>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "vorlane/core/crc32.h"
#include "vorlane/core/log.h"

namespace vorlane::detail {
namespace {

constexpr std::chrono::milliseconds kPollingInterval{500};
constexpr std::string_view kThreadName = "thread-vorlane-meta-file-watcher";

}  // namespace

std::optional<uint32_t> file_crc32(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint32_t crc = 0;
  uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The previous result seeds the next call, so a 10000-byte file read as 8192 and then 1808
    // bytes gives the same value as one single read.
    crc = crc32(ByteSpan(buf, size_t(n)), crc);
  }
  ::close(fd);
  return crc;
}

void set_current_thread_name(std::string_view name) {
  // Linux refuses longer names instead of cutting them, so "thread-vorlane-meta-file-watcher" has
  // to become "thread-vorlane-" here.
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

MetaFileWatcher::MetaFileWatcher(std::filesystem::path path,
                                 std::shared_ptr<WatchCallbackList> callbacks)
    : signal_(std::make_shared<StopSignal>()) {
  // Read before the thread exists, so a change made right after construction already differs from
  // this value.
  std::optional<uint32_t> initial = file_crc32(path);
  try {
    thread_ =
        std::thread(&MetaFileWatcher::run, std::move(path), std::move(callbacks), signal_, initial);
  } catch (const std::system_error&) {
    VL_PANIC("Failed to spawn meta file watcher thread");
  }
}

MetaFileWatcher::~MetaFileWatcher() {
  {
    std::scoped_lock lock(signal_->mu);
    signal_->stop = true;
  }
  signal_->wake.notify_all();
  // A thread cannot join itself: join() would throw, and out of a destructor that ends the
  // program.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void MetaFileWatcher::run(std::filesystem::path path, std::shared_ptr<WatchCallbackList> callbacks,
                          std::shared_ptr<StopSignal> signal, std::optional<uint32_t> last_crc) {
  set_current_thread_name(kThreadName);
  for (;;) {
    {
      std::unique_lock lock(signal->mu);
      // The predicate is also tested before the wait begins, so a stop set while callbacks were
      // running ends the loop without another poll.
      if (signal->wake.wait_for(lock, kPollingInterval, [&] { return signal->stop; })) return;
    }
    const std::optional<uint32_t> crc = file_crc32(path);
    // An unreadable file keeps the old value, so one that vanishes and returns with the same bytes
    // is not reported. If it was unreadable at construction, the first successful read counts as a
    // change.
    if (crc && crc != last_crc) {
      logger("vorlane::directory")
          ->info("meta file {} was modified", vorlane::quoted(path.string()));
      // Stored before the broadcast, so a callback that throws is not called again for the same
      // content.
      last_crc = crc;
      try {
        callbacks->broadcast();
      } catch (...) {
        logger("vorlane::directory")->error("a meta file watch callback failed");
      }
    }
  }
}

}  // namespace vorlane::detail
