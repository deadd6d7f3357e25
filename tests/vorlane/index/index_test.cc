/*
 * Exercises an Index from creation to garbage collection, on real temporary folders where the
 * files themselves matter and in memory elsewhere. Creating writes meta.json, opening reads it
 * back, and both must refuse bad folders, schemas or settings with a precise message. Segment
 * files are written through a Segment handle, which registers them with the managed directory.
 * Garbage collection then decides by what the last commit names and which segments are still held,
 * so the scopes of the handles in these tests are part of what is tested.
 */
#include "vorlane/index/index.h"

#include <fstream>
#include <sstream>

#include "vorlane/directory/mmap_directory.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/segment.h"
#include "vorlane/index/test_schema.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Binary mode keeps line ends as they are, which the byte comparisons need. A file that can't be
// opened gives an empty string, so it shows up as a mismatch and not as an error here.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sorted because directory_iterator promises no order. Dot files are listed too, so a match on
// "meta.json" alone also shows that no .managed.json is present.
std::vector<std::string> list_folder(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Stops at the first failing step. The result of terminate() is passed on because a file isn't
// finished until it succeeds.
Result<void> write_component(const Segment& segment, SegmentComponent component,
                             std::string_view content) {
  VL_TRY_ASSIGN(WritePtr writer, segment.open_write(component));
  VL_TRY(writer->write(content));
  return writer->terminate();
}

// The text is fixed here, so changing the library version or the index format number means
// changing this line too.
TEST(IndexTest, VersionString) {
  EXPECT_EQ(version_string(), "vorlane v0.16.0, index_format v6");
}

TEST(IndexTest, CreateInDirWritesTheFirstCommit) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(const Index index,
                       Index::create_in_dir(temp.path(), testing::small_schema()));
  IndexMeta expected;
  expected.schema = testing::small_schema();
  EXPECT_EQ(read_text(temp / "meta.json"), index_meta_to_json(expected));
  EXPECT_THAT(list_folder(temp.path()), ::testing::ElementsAre("meta.json"));
  EXPECT_EQ(index.settings(), IndexSettings());
  ASSERT_OK_AND_ASSIGN(const auto metas, index.searchable_segment_metas());
  EXPECT_TRUE(metas.empty());

  // Opens the folder a second time while `index` is still alive, so an open index must not lock
  // out another one.
  ASSERT_OK_AND_ASSIGN(const Index reopened, Index::open_in_dir(temp.path()));
  EXPECT_TRUE(reopened.schema() == testing::small_schema());
}

// The second attempt uses a different schema (id not fast). With the same schema, an overwrite
// would produce an identical meta.json and go unnoticed.
TEST(IndexTest, CreateInDirOnAnExistingIndexFailsAndLeavesItUntouched) {
  testing_support::TempDir temp;
  ASSERT_OK(Index::create_in_dir(temp.path(), testing::small_schema()));
  const std::string before = read_text(temp / "meta.json");
  EXPECT_THAT(Index::create_in_dir(temp.path(), testing::small_schema(false)),
              IsErrorWith("Index already exists"));
  EXPECT_EQ(read_text(temp / "meta.json"), before);
  EXPECT_THAT(list_folder(temp.path()), ::testing::ElementsAre("meta.json"));
}

// The first call creates the index and the second opens it. The mismatches then vary one thing at
// a time: an option of a field, a field name, an additional field, and finally no fields at all.
TEST(IndexTest, OpenOrCreateChecksTheSchema) {
  auto dir = RamDirectory::create();
  ASSERT_OK(Index::open_or_create(dir, testing::small_schema()));
  ASSERT_OK(Index::open_or_create(dir, testing::small_schema()));

  SchemaBuilder renamed;
  renamed.add_text_field("body", full_text() | stored_text());
  renamed.add_u64_field("id", NumericOptions{true, true, true, true, false});
  SchemaBuilder extra;
  extra.add_text_field("text", full_text() | stored_text());
  extra.add_u64_field("id", NumericOptions{true, true, true, true, false});
  extra.add_u64_field("more", NumericOptions{});
  const Schema mismatches[] = {testing::small_schema(false), std::move(renamed).build(),
                               std::move(extra).build(), Schema()};
  for (const Schema& schema : mismatches) {
    EXPECT_THAT(Index::open_or_create(dir, schema),
                IsErrorWith("Schema error: 'An index exists but the schema does not match.'"));
  }
}

TEST(IndexTest, OpeningFailures) {
  testing_support::TempDir temp;
  const std::string missing = (temp / "missing").string();
  EXPECT_THAT(Index::open_in_dir(missing),
              IsErrorWith("Failed to open the directory: 'Directory does not exist: '" + missing));
  EXPECT_THAT(Index::create_in_dir(missing, testing::small_schema()),
              IsErrorWith("Directory does not exist"));
  // Must run before meta.json is written below: the folder exists but holds no index yet.
  EXPECT_THAT(Index::open_in_dir(temp.path()),
              IsErrorWith("Failed to open file for read: 'File does not exist: 'meta.json'.'"));

  // The temporary stream is closed at the end of the statement, so the truncated JSON is on disk
  // before the next open.
  std::ofstream(temp / "meta.json") << "{\"segments\": ";
  EXPECT_THAT(Index::open_in_dir(temp.path()),
              IsErrorWith("Data corrupted: 'Meta file cannot be deserialized. "));

  // A separate folder with a valid meta.json, so that the broken .managed.json is the one thing
  // wrong with it.
  testing_support::TempDir managed;
  ASSERT_OK(Index::create_in_dir(managed.path(), testing::small_schema()));
  std::ofstream(managed / ".managed.json") << "not json";
  EXPECT_THAT(Index::open_in_dir(managed.path()),
              IsErrorWith("Data corrupted: 'Managed file cannot be deserialized: "));
}

TEST(IndexTest, BuilderNeedsASchemaAndValidSettings) {
  EXPECT_THAT(IndexBuilder().create_in_ram(),
              IsErrorWith("Missing required index builder argument when open/create index: "
                          "'schema'"));
  // Each row breaks one condition on the sort field: it must exist, be fast, and have a supported
  // type. The "text" field is made fast in the schema below, so it gets past the fast check and
  // fails on its type.
  const struct {
    const char* field;
    bool fast;
    const char* error;
  } cases[] = {
      {"nope", true, "Field to sort index nope not found in schema"},
      {"id", false, "Field id is no fast field"},
      {"text", true, "Unsupported field type in sort_by_field: text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    SchemaBuilder builder;
    builder.add_text_field("text", full_text().set_fast());
    builder.add_u64_field("id", NumericOptions{.fast = c.fast});
    IndexSettings settings;
    settings.sort_by_field = IndexSortByField{c.field, Order::kAsc};
    EXPECT_THAT(Index::create(RamDirectory::create(), std::move(builder).build(), settings),
                IsErrorWith(c.error));
  }
}

TEST(IndexTest, SegmentFilesGoThroughTheManagedDirectory) {
  const Index index = Index::create_in_ram(testing::small_schema());
  const Segment segment = index.new_segment();
  EXPECT_EQ(segment.meta().max_doc(), 0u);
  // The segment created here gets no file, so it must not show up in the managed list at the end:
  // files are registered when written, not when the segment is created.
  EXPECT_NE(segment.id(), index.new_segment().id());
  ASSERT_OK(write_component(segment, SegmentComponent::kStore, "documents"));
  ASSERT_OK_AND_ASSIGN(const FileSlice body, segment.open_read(SegmentComponent::kStore));
  EXPECT_EQ(body.as_str(), "documents");
  EXPECT_THAT(index.directory().list_managed_files(),
              ::testing::ElementsAre(segment.id().uuid_string() + ".store"));
}

// Three segments, three fates: one is named by meta.json, one is merely held by a live handle, and
// one has neither. Only the last may lose its file.
TEST(IndexTest, GarbageCollectionKeepsCommittedAndHeldSegments) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(const Index index,
                       Index::create_in_dir(temp.path(), testing::small_schema()));
  std::string committed_file, held_file, dropped_file;
  {
    // Both this handle and `meta` die with the block, so the commit in meta.json is what must
    // protect the file from collection.
    const Segment committed = index.new_segment().with_max_doc(1);
    ASSERT_OK(write_component(committed, SegmentComponent::kPostings, "p"));
    committed_file = committed.relative_path(SegmentComponent::kPostings);
    ASSERT_OK_AND_ASSIGN(IndexMeta meta, index.load_metas());
    meta.segments = {committed.meta()};
    meta.opstamp = 1;
    ASSERT_OK(save_metas(meta, index.directory()));
  }
  const Segment held = index.new_segment();  // being written: no commit names it yet
  ASSERT_OK(write_component(held, SegmentComponent::kStore, "s"));
  held_file = held.relative_path(SegmentComponent::kStore);
  {
    // Going out of scope without a commit leaves nothing that refers to this segment, so its file
    // becomes garbage.
    const Segment dropped = index.new_segment();
    ASSERT_OK(write_component(dropped, SegmentComponent::kTerms, "t"));
    dropped_file = dropped.relative_path(SegmentComponent::kTerms);
  }

  ASSERT_OK_AND_ASSIGN(const GarbageCollectionResult result, index.garbage_collect_files());
  EXPECT_THAT(result.deleted_files, ::testing::ElementsAre(dropped_file));
  EXPECT_TRUE(std::filesystem::exists(temp / committed_file));
  EXPECT_TRUE(std::filesystem::exists(temp / held_file));
  EXPECT_FALSE(std::filesystem::exists(temp / dropped_file));

  ASSERT_OK_AND_ASSIGN(const auto damaged_none, index.validate_checksum());
  EXPECT_TRUE(damaged_none.empty());
  {
    // Opening for both reading and writing keeps the existing content, so put() replaces the first
    // byte and the length stays the same: a size check alone would miss the damage. The block
    // closes the stream, which flushes the byte before validation.
    std::fstream file(temp / committed_file, std::ios::in | std::ios::out | std::ios::binary);
    file.put('X');
  }
  ASSERT_OK_AND_ASSIGN(const auto damaged, index.validate_checksum());
  // The held segment's file is still on disk and intact, so it must not be reported.
  EXPECT_THAT(damaged, ::testing::ElementsAre(committed_file));
}

}  // namespace
}  // namespace vorlane
