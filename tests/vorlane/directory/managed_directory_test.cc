/*
 * Checks the directory wrapper that records which files were written through it, appends a footer
 * to them and later deletes the ones no longer in use. The fixture stacks a ManagedDirectory on a
 * FaultyDirectory, which sits on a RamDirectory: files are written at the top, while raw bytes,
 * damage and outside deletions go through the lower layer, past the wrapper. The list of files is
 * stored in the inner directory as .managed.json, so it outlives the wrapper and a second one can
 * pick it up. The last two tests run garbage collection on a real folder through MmapDirectory.
 */
#include "vorlane/directory/managed_directory.h"

#include <fstream>

#include "vorlane/directory/footer_format.h"
#include "vorlane/directory/mmap_directory.h"
#include "vorlane/directory/ram_directory.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Passes everything to a RamDirectory, but can refuse to delete some files or to lock.
class FaultyDirectory : public Directory {
 public:
  std::shared_ptr<RamDirectory> inner = RamDirectory::create();
  // The transparent comparator lets delete_file look up a string_view without building a
  // std::string first.
  std::set<std::string, std::less<>> undeletable;
  bool locks_fail = false;

  Result<FileSlice> open_read(std::string_view p) override { return inner->open_read(p); }
  Result<WritePtr> open_write(std::string_view p) override { return inner->open_write(p); }
  Result<Bytes> atomic_read(std::string_view p) override { return inner->atomic_read(p); }
  Result<void> atomic_write(std::string_view p, ByteSpan d) override {
    return inner->atomic_write(p, d);
  }
  // A refused path returns before `inner` is touched, so the file still exists and a later attempt
  // can succeed once the name is taken out of `undeletable`.
  Result<void> delete_file(std::string_view p) override {
    if (undeletable.contains(p)) return directory_error::delete_io(p, "Permission denied");
    return inner->delete_file(p);
  }
  Result<bool> exists(std::string_view p) override { return inner->exists(p); }
  // The switch is read on each call, so a test can wrap the directory first and make locking fail
  // afterwards.
  Result<DirectoryLock> acquire_lock(const Lock& lock) override {
    if (locks_fail) return directory_error::lock_io();
    return inner->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback cb) override { return inner->watch(std::move(cb)); }
  Result<void> sync_directory() override { return {}; }
};

// Stops at the first step that fails, so terminate() runs only after a complete write. Passing the
// managed wrapper gives a registered file with a footer; passing an inner directory would skip
// both.
Result<void> write_file(Directory& dir, std::string_view path, std::string_view content) {
  VL_TRY_ASSIGN(WritePtr writer, dir.open_write(path));
  VL_TRY(writer->write(content));
  return writer->terminate();
}

// Takes the inner directory so that the stored JSON is compared as it is, without the wrapper's
// own view of it. Any read error, not just an absent file, comes back as "<missing>".
std::string managed_json(Directory& inner) {
  auto content = inner.atomic_read(".managed.json");
  return content.ok() ? std::string(as_string_view(*content)) : "<missing>";
}

class ManagedDirectoryTest : public ::testing::Test {
 protected:
  // Wrapping an inner directory that has no list yet must succeed. A failure here is fatal, so the
  // test body does not run with a null `managed_`.
  void SetUp() override { ASSERT_OK_AND_ASSIGN(managed_, ManagedDirectory::wrap(faulty_)); }

  std::shared_ptr<FaultyDirectory> faulty_ = std::make_shared<FaultyDirectory>();
  std::shared_ptr<ManagedDirectory> managed_;
};

TEST_F(ManagedDirectoryTest, RegistersWrittenFilesButNeverDotFiles) {
  // Wrapping alone writes no list; the file appears with the first registered write.
  EXPECT_EQ(managed_json(*faulty_), "<missing>");
  ASSERT_OK(write_file(*managed_, "b.pos", "positions"));
  ASSERT_OK(write_file(*managed_, "a.idx", "postings"));
  ASSERT_OK(write_file(*managed_, ".hidden", "dot files stay unmanaged"));
  // Neither an atomic write nor taking a lock registers a file, although meta.json has no leading
  // dot. Garbage collection works from the list, so it never considers meta.json for deletion.
  ASSERT_OK(managed_->atomic_write("meta.json", as_bytes("{}")));
  { ASSERT_OK_AND_ASSIGN(DirectoryLock lock, managed_->acquire_lock(kIndexWriterLock)); }

  // The names come out sorted although b.pos was written first, and the text ends in a newline, so
  // the exact string can be compared.
  EXPECT_EQ(managed_json(*faulty_), "[\"a.idx\",\"b.pos\"]\n");
  EXPECT_THAT(managed_->list_managed_files(), ::testing::ElementsAre("a.idx", "b.pos"));

  // The new wrapper shares nothing with `managed_` but the inner directory, so its names can only
  // come from the stored list.
  ASSERT_OK_AND_ASSIGN(auto reopened, ManagedDirectory::wrap(faulty_));
  EXPECT_THAT(reopened->list_managed_files(), ::testing::ElementsAre("a.idx", "b.pos"));
}

TEST_F(ManagedDirectoryTest, FooterAddedOnWriteAndStrippedOnRead) {
  ASSERT_OK(write_file(*managed_, "seg.store", "body"));
  ASSERT_OK_AND_ASSIGN(const FileSlice body, managed_->open_read("seg.store"));
  EXPECT_EQ(body.as_str(), "body");

  // Reading through the lower layer shows the file as stored: the body first, then the footer,
  // whose last four bytes are a little-endian magic number. 1337 is 0x0539, so the first of those
  // bytes is 0x39.
  ASSERT_OK_AND_ASSIGN(const FileSlice raw, faulty_->open_read("seg.store"));
  ASSERT_GT(raw.size(), 8u);
  EXPECT_EQ(raw.slice_from(raw.size() - 4).span()[0], 0x39);
  EXPECT_EQ(decode_u32_le(raw.data() + raw.size() - 4), 1337u);
  EXPECT_EQ(raw.slice_to(4).as_str(), "body");

  ASSERT_OK_AND_ASSIGN(const bool intact, managed_->validate_checksum("seg.store"));
  EXPECT_TRUE(intact);
  // Works on a copy, since `raw` is a read-only view. Flipping the lowest bit of byte 1 turns
  // "body" into "bndy" and leaves the footer intact, so only the checksum can reveal the change.
  Bytes damaged(raw.span().begin(), raw.span().end());
  damaged[1] ^= 1;
  ASSERT_OK(faulty_->atomic_write("seg.store", damaged));
  ASSERT_OK_AND_ASSIGN(const bool still_intact, managed_->validate_checksum("seg.store"));
  EXPECT_FALSE(still_intact);
}

TEST_F(ManagedDirectoryTest, BadFootersFailTheRead) {
  // Written below the wrapper, so no footer is appended and the last bytes of the text stand where
  // the magic number is expected.
  ASSERT_OK(faulty_->atomic_write("nofooter.idx", as_bytes("plain bytes")));
  EXPECT_THAT(managed_->open_read("nofooter.idx"),
              IsErrorWith("Failed to open file for read: 'IoError: 'Footer magic byte mismatch. "
                          "File corrupted or index was created using old an vorlane version "
                          "which is not supported anymore. Please use vorlane 0.15 or above to "
                          "recreate the index.' happened while opening the following file for "
                          "Read: nofooter.idx'"));

  Bytes old_format = Bytes{'o', 'l', 'd'};
  // A well-formed footer that carries index format 3 gets past the magic number check and must
  // fail on the version instead. Its checksum of 0 plays no part, because the expected error is
  // about the version.
  put_bytes(old_format, encode_footer(Footer{Version{0, 10, 0, 3}, 0}));
  ASSERT_OK(faulty_->atomic_write("old.idx", old_format));
  const auto old = managed_->open_read("old.idx");
  EXPECT_THAT(old, IsErrorWith("Library version: 6, index version: 3"));
  EXPECT_EQ(old.error().kind(), ErrorKind::kIncompatible);

  EXPECT_THAT(managed_->open_read("missing.idx"), IsErrorWith("File does not exist"));
}

TEST(ManagedDirectoryWrapTest, CorruptManagedListIsAnError) {
  // The contents range from broken JSON to valid JSON of the wrong shape, a string that is not
  // UTF-8 and an empty file. An empty list file is therefore corruption, whereas an absent one is
  // a normal start.
  const struct {
    const char* content;
    const char* error;
  } cases[] = {
      {"[\"a.idx\"", "Managed file cannot be deserialized: Missing a comma or ']'"},
      {"{\"a\": 1}", "Managed file cannot be deserialized: invalid type: expected a sequence"},
      {"[\"a.idx\", 3]", "Managed file cannot be deserialized: invalid type: expected a string"},
      {"[\"\xff\"]", "Managed file cannot be deserialized: Invalid encoding"},
      {"", "Managed file cannot be deserialized: The document is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto inner = RamDirectory::create();
    // The list has to be in place before wrap(), which is where it is read and rejected.
    ASSERT_OK(inner->atomic_write(".managed.json", as_bytes(c.content)));
    const auto wrapped = ManagedDirectory::wrap(inner);
    // Only the start of the message is given, without the closing quote, because the matcher
    // accepts a part of the text.
    EXPECT_THAT(wrapped, IsErrorWith(std::string("Data corrupted: '") + c.error));
  }
}

TEST_F(ManagedDirectoryTest, GarbageCollectionDeletesOnlyUnlistedFiles) {
  for (const char* name : {"live.idx", "dead.idx", "dead.pos", "gone.idx"}) {
    ASSERT_OK(write_file(*managed_, name, name));
  }
  // Deleting below the wrapper leaves gone.idx on the managed list, so the collection still tries
  // to remove it.
  ASSERT_OK(faulty_->delete_file("gone.idx"));  // already deleted counts as deleted

  // The callback returns the files still in use; whatever is on the managed list but not in this
  // set is to be deleted.
  ASSERT_OK_AND_ASSIGN(const GarbageCollectionResult result,
                       managed_->garbage_collect([] { return std::set<std::string>{"live.idx"}; }));
  EXPECT_THAT(result.deleted_files, ::testing::ElementsAre("dead.idx", "dead.pos", "gone.idx"));
  EXPECT_TRUE(result.failed_to_delete_files.empty());
  EXPECT_THAT(managed_->list_managed_files(), ::testing::ElementsAre("live.idx"));
  // The stored list must shrink along with the one in memory, or a reopened wrapper would bring
  // back names of deleted files.
  EXPECT_EQ(managed_json(*faulty_), "[\"live.idx\"]\n");
  for (const char* name : {"dead.idx", "dead.pos"}) {
    ASSERT_OK_AND_ASSIGN(const bool exists, faulty_->exists(name));
    EXPECT_FALSE(exists) << name;
  }
  EXPECT_OK(managed_->open_read("live.idx"));
  // In a RamDirectory a lock file exists only while the lock is held, so its absence shows that
  // the collection released its lock.
  ASSERT_OK_AND_ASSIGN(const bool meta_lock_left, faulty_->exists(".vorlane-meta.lock"));
  EXPECT_FALSE(meta_lock_left);
}

TEST_F(ManagedDirectoryTest, UndeletableFileStaysManagedForNextCollection) {
  ASSERT_OK(write_file(*managed_, "mapped.idx", "x"));
  ASSERT_OK(write_file(*managed_, "dead.idx", "x"));
  // From here on one of the two dead files cannot be deleted. The collection as a whole must still
  // succeed, delete the other one and report the failure in its result.
  faulty_->undeletable.insert("mapped.idx");
  const auto nothing_lives = [] { return std::set<std::string>{}; };

  ASSERT_OK_AND_ASSIGN(const auto first, managed_->garbage_collect(nothing_lives));
  EXPECT_THAT(first.deleted_files, ::testing::ElementsAre("dead.idx"));
  EXPECT_THAT(first.failed_to_delete_files, ::testing::ElementsAre("mapped.idx"));
  // The name has to stay on the list: once dropped, no later collection would find the file again.
  EXPECT_THAT(managed_->list_managed_files(), ::testing::ElementsAre("mapped.idx"));

  faulty_->undeletable.clear();
  ASSERT_OK_AND_ASSIGN(const auto second, managed_->garbage_collect(nothing_lives));
  EXPECT_THAT(second.deleted_files, ::testing::ElementsAre("mapped.idx"));
  EXPECT_EQ(managed_json(*faulty_), "[]\n");
}

TEST_F(ManagedDirectoryTest, GarbageCollectionWithoutMetaLockDeletesNothing) {
  ASSERT_OK(write_file(*managed_, "dead.idx", "x"));
  // Set after SetUp() has wrapped the directory, so only the lock taken by the collection fails.
  faulty_->locks_fail = true;
  EXPECT_THAT(managed_->garbage_collect([] { return std::set<std::string>{}; }),
              IsErrorWith("Failed to acquire Lockfile: Failed to acquire the lock due to an "
                          "io:Error."));
  // The living set is empty, so dead.idx would have been deleted had the collection gone on
  // without the lock.
  EXPECT_THAT(managed_->list_managed_files(), ::testing::ElementsAre("dead.idx"));
  EXPECT_OK(managed_->open_read("dead.idx"));
}

TEST(ManagedDirectoryOnDiskTest, CollectsFilesOnDisk) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(auto mmap, MmapDirectory::open(temp.path()));
  ASSERT_OK_AND_ASSIGN(auto managed, ManagedDirectory::wrap(mmap));
  ASSERT_OK(write_file(*managed, "keep.idx", "k"));
  ASSERT_OK(write_file(*managed, "drop.idx", "d"));
  ASSERT_OK(managed->garbage_collect([] { return std::set<std::string>{"keep.idx"}; }));
  EXPECT_TRUE(std::filesystem::exists(temp / "keep.idx"));
  EXPECT_FALSE(std::filesystem::exists(temp / "drop.idx"));
  // Unlike the RAM directory, the folder keeps the lock file after the lock is released.
  EXPECT_TRUE(std::filesystem::exists(temp / ".vorlane-meta.lock"));
  ASSERT_OK_AND_ASSIGN(const Bytes json, mmap->atomic_read(".managed.json"));
  EXPECT_EQ(as_string_view(json), "[\"keep.idx\"]\n");
}

// A managed list written by someone else may name files outside the index folder; garbage
// collection must never delete them.
TEST(ManagedDirectoryOnDiskTest, IgnoresListedPathsOutsideTheFolder) {
  testing_support::TempDir temp;
  const std::filesystem::path index = temp / "index";
  std::filesystem::create_directory(index);
  std::filesystem::create_directory(temp / "sub");
  // std::ofstream creates no parent folders and reports nothing unless asked, so both folders have
  // to exist before this loop.
  for (const char* name : {"outside", "sub/inner", "index/stale.idx"}) {
    std::ofstream(temp / name) << "x";
  }
  // Mixes a relative path that climbs out, a full path, the parent folder and an empty name with
  // one proper entry. The file is written directly, since the wrapper reads the list when it is
  // created.
  const std::string list =
      "[\"../outside\",\"" + (temp / "sub" / "inner").string() + "\",\"..\",\"\",\"stale.idx\"]\n";
  std::ofstream(index / ".managed.json") << list;

  ASSERT_OK_AND_ASSIGN(auto mmap, MmapDirectory::open(index));
  ASSERT_OK_AND_ASSIGN(auto managed, ManagedDirectory::wrap(mmap));
  // The bad entries are dropped on loading, without an error, so the rest of the list stays
  // usable.
  EXPECT_EQ(managed->list_managed_files(), std::set<std::string>{"stale.idx"});
  // With nothing in use, every name still on the list is deleted, so the two outside files survive
  // only because their entries were dropped.
  ASSERT_OK(managed->garbage_collect([] { return std::set<std::string>(); }));
  EXPECT_TRUE(std::filesystem::exists(temp / "outside"));
  EXPECT_TRUE(std::filesystem::exists(temp / "sub" / "inner"));
  EXPECT_FALSE(std::filesystem::exists(index / "stale.idx"));
}

}  // namespace
}  // namespace vorlane
