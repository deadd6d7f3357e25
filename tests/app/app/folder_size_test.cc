#include "app/folder_size.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

void write_bytes(const fs::path& path, size_t n) {
  std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

// File times move on in coarse steps (a few milliseconds): each change is stamped a second
// later than the last, as changes seconds apart would be.
void later(const fs::path& path, int step) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(step));
}

TEST(FolderSizeTest, SumsEveryFileAndSeesEachCommitAndFolderChange) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "attachments" / "m");
  write_bytes(root / "meta.json", 10);
  write_bytes(root / "attachments" / "m" / "a.jpg", 100);
  FolderSize size;
  EXPECT_EQ(size.of(root), 110u);

  // Media written into a subfolder before the commit; the commit rewrites meta.json.
  write_bytes(root / "attachments" / "m" / "b.jpg", 1000);
  write_bytes(root / "meta.json", 20);
  later(root / "meta.json", 1);
  EXPECT_EQ(size.of(root), 1120u);

  // A segment file flushed beside meta.json changes the folder itself.
  write_bytes(root / "seg.store", 5);
  later(root, 2);
  EXPECT_EQ(size.of(root), 1125u);

  // Cleared: the folder holds nothing but a new meta.json.
  fs::remove_all(root / "attachments");
  fs::remove(root / "seg.store");
  write_bytes(root / "meta.json", 3);
  later(root / "meta.json", 3);
  later(root, 3);
  EXPECT_EQ(size.of(root), 3u);

  // Another folder is never answered with this one's size.
  TempDir other;
  write_bytes(other.path() / "meta.json", 7);
  EXPECT_EQ(size.of(other.path()), 7u);
  EXPECT_EQ(size.of(root / "missing"), std::nullopt);
}

}  // namespace
}  // namespace app
