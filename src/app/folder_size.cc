/*
 * Answers how large a folder is from a remembered sum, walking the folder again when its stamp
 * differs, the sum has reached kMaxAge or the last walk failed.
 */
#include "app/folder_size.h"

#include <sys/stat.h>

#include "db/database.h"

namespace app {

FolderSize::Stamp FolderSize::stamp_of(const std::filesystem::path& dir) {
  Stamp stamp;
  stamp.dir = dir;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    stamp.folder_mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  if (::stat((dir / "meta.json").c_str(), &st) == 0) {
    stamp.meta_mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.meta_size = int64_t(st.st_size);
  }
  return stamp;
}

std::optional<uint64_t> FolderSize::of(const std::filesystem::path& dir) {
  std::scoped_lock lock(mu_);
  // Taken before the walk, so that a change of modification time during the walk makes the next
  // call's stamp differ.
  const Stamp stamp = stamp_of(dir);
  const auto now = std::chrono::steady_clock::now();
  if (stamp_ && *stamp_ == stamp && now - taken_ < kMaxAge) return size_;
  Result<uint64_t> size = dir_size(dir);
  if (!size.ok()) {
    stamp_.reset();
    return std::nullopt;
  }
  stamp_ = stamp;
  taken_ = now;
  size_ = *size;
  return size_;
}

}  // namespace app
