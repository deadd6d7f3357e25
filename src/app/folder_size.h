#pragma once
// The size of the database folder for the status answer, kept between the changes that
// alter it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace app {

// Pages poll /status about once a second while an import runs, and summing a folder costs a
// `stat` per file: hundreds of thousands with a media-heavy archive, for every poll of every
// page. The sum is reused while the folder and its meta.json keep their modification times
// (each commit rewrites meta.json, each flushed segment or clear changes the folder) and for
// at most `kMaxAge`, so media an import adds before its commit show up within that time.
// Thread-safe: concurrent callers share one walk.
class FolderSize {
 public:
  static constexpr std::chrono::seconds kMaxAge{10};

  // The summed size of the regular files under `dir`, or nothing when it cannot be read.
  std::optional<uint64_t> of(const std::filesystem::path& dir);

 private:
  struct Stamp {
    std::filesystem::path dir;
    int64_t folder_mtime_ns = 0;
    int64_t meta_mtime_ns = 0;
    int64_t meta_size = -1;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::filesystem::path& dir);

  std::mutex mu_;
  std::optional<Stamp> stamp_;                   // guarded by mu_
  std::chrono::steady_clock::time_point taken_;  // guarded by mu_
  uint64_t size_ = 0;                            // guarded by mu_
};

}  // namespace app
