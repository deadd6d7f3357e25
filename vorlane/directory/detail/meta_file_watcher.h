#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "vorlane/directory/directory.h"

namespace vorlane::detail {

// Polls one file every 500 ms on the thread "thread-vorlane-meta-file-watcher" and calls
// the callbacks whenever the file's CRC-32 differs from the last one seen. The CRC at
// construction is the starting point, so only later changes are reported.
class MetaFileWatcher {
 public:
  // Starts the thread; a thread that cannot be started stops the program.
  MetaFileWatcher(std::filesystem::path path, std::shared_ptr<WatchCallbackList> callbacks);
  // Stops and joins the thread (detaches it when called from a callback on that thread).
  ~MetaFileWatcher();
  MetaFileWatcher(const MetaFileWatcher&) = delete;
  MetaFileWatcher& operator=(const MetaFileWatcher&) = delete;

 private:
  // Shared with the thread, so that a thread left detached never touches a dead watcher.
  struct StopSignal {
    std::mutex mu;
    std::condition_variable wake;
    bool stop = false;  // Guarded by mu.
  };
  static void run(std::filesystem::path path, std::shared_ptr<WatchCallbackList> callbacks,
                  std::shared_ptr<StopSignal> signal, std::optional<uint32_t> last_crc);

  std::shared_ptr<StopSignal> signal_;
  std::thread thread_;
};

// CRC-32 of the whole file, or nothing when it cannot be read.
std::optional<uint32_t> file_crc32(const std::filesystem::path& path);

// Names the calling thread (cut to the 15 bytes the system keeps).
void set_current_thread_name(std::string_view name);

}  // namespace vorlane::detail
