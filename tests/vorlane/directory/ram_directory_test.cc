/*
 * Checks the in-memory directory: when written bytes become readable, how long a lock file exists
 * and how a whole directory is copied into another. Writers buffer their data, and readers get
 * slices that later writes do not change.
 */
#include "vorlane/directory/ram_directory.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(RamDirectoryTest, BytesBecomeVisibleOnFlush) {
  auto dir = RamDirectory::create();
  ASSERT_OK_AND_ASSIGN(WritePtr writer, dir->open_write("seg.pos"));
  ASSERT_OK(writer->write(std::string_view("abc")));
  // Written but not yet flushed, so a reader finds an empty file rather than an error.
  ASSERT_OK_AND_ASSIGN(const FileSlice before, dir->open_read("seg.pos"));
  EXPECT_EQ(before.as_str(), "") << "the file exists from open_write on, still empty";
  ASSERT_OK(writer->flush());
  ASSERT_OK_AND_ASSIGN(const FileSlice flushed, dir->open_read("seg.pos"));
  EXPECT_EQ(flushed.as_str(), "abc");
  ASSERT_OK(writer->write(std::string_view("def")));
  ASSERT_OK(writer->terminate());
  ASSERT_OK_AND_ASSIGN(const FileSlice done, dir->open_read("seg.pos"));
  // The second flush comes from terminate(), and it adds to the earlier bytes instead of replacing
  // them.
  EXPECT_EQ(done.as_str(), "abcdef");
  EXPECT_EQ(flushed.as_str(), "abc") << "earlier slices keep their bytes";
}

TEST(RamDirectoryTest, LockFileExistsOnlyWhileHeld) {
  auto dir = RamDirectory::create();
  {
    ASSERT_OK_AND_ASSIGN(DirectoryLock lock, dir->acquire_lock(kIndexWriterLock));
    ASSERT_OK_AND_ASSIGN(const bool held, dir->exists(".vorlane-writer.lock"));
    EXPECT_TRUE(held);
  }
  // The lock went out of scope above, which also removed its file.
  ASSERT_OK_AND_ASSIGN(const bool released, dir->exists(".vorlane-writer.lock"));
  EXPECT_FALSE(released);
}

TEST(RamDirectoryTest, PersistCopiesEveryFile) {
  auto source = RamDirectory::create();
  ASSERT_OK(source->atomic_write("meta.json", as_bytes("{}")));
  ASSERT_OK_AND_ASSIGN(WritePtr writer, source->open_write("a.idx"));
  ASSERT_OK(writer->write(std::string_view("postings")));
  ASSERT_OK(writer->terminate());
  // Counts the file contents only: 2 bytes of "{}" plus 8 of "postings".
  EXPECT_EQ(source->total_mem_usage(), 10u);

  auto destination = RamDirectory::create();
  // Files from atomic_write and from a terminated writer must both arrive.
  ASSERT_OK(source->persist(*destination));
  ASSERT_OK_AND_ASSIGN(const Bytes meta, destination->atomic_read("meta.json"));
  EXPECT_EQ(as_string_view(meta), "{}");
  ASSERT_OK_AND_ASSIGN(const FileSlice idx, destination->open_read("a.idx"));
  EXPECT_EQ(idx.as_str(), "postings");
}

}  // namespace
}  // namespace vorlane
