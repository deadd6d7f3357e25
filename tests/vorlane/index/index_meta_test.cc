/*
 * Pins the exact JSON text that index_meta_to_json produces and checks that parse_index_meta reads
 * it back. The golden tests build a meta in memory, compare its text byte for byte, and in the
 * full case parse that text and serialize it again. Hand-written JSON then shows which keys may be
 * missing and which error each broken input gives. The last test takes the same text through a
 * directory with save_metas and load_metas. Parsing takes an inventory because loaded segments are
 * registered in it.
 */
#include "vorlane/index/index_meta.h"

#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/test_schema.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// A fragment, not a whole document: it starts at the two-space indent of a top-level key and ends
// with a comma and newline, so both golden texts can splice it between "segments" and "opstamp".
// It must match small_schema() with its default id_fast = true.
constexpr std::string_view kSchemaJson = R"(  "schema": [
    {
      "name": "text",
      "type": "text",
      "options": {
        "indexing": {
          "record": "position",
          "fieldnorms": true,
          "tokenizer": "default"
        },
        "stored": true,
        "fast": false
      }
    },
    {
      "name": "id",
      "type": "u64",
      "options": {
        "indexed": true,
        "fieldnorms": true,
        "fast": true,
        "stored": true
      }
    }
  ],
)";

// With just the schema set, this shows what defaults look like on disk: unset optional keys
// (sort_by_field, docstore_compress_dedicated_thread, payload) are left out, while an empty
// segment list and opstamp 0 are still written.
TEST(IndexMetaTest, NewIndexGoldenText) {
  IndexMeta meta;
  meta.schema = testing::small_schema();
  const std::string expected = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [],
)" + std::string(kSchemaJson) +
                               R"(  "opstamp": 0
}
)";
  EXPECT_EQ(index_meta_to_json(meta), expected);
}

// Sets the optional keys too, so their place in the key order is pinned. A segment without deletes
// is written as "deletes": null, unlike the optional settings, which vanish when unset.
TEST(IndexMetaTest, FullGoldenTextAndRoundTrip) {
  auto inventory = SegmentMetaInventory::create();
  IndexMeta meta;
  meta.schema = testing::small_schema();
  meta.index_settings.sort_by_field = IndexSortByField{"id", Order::kDesc};
  meta.index_settings.docstore_compression = DocstoreCompression::kNone;
  meta.index_settings.docstore_compress_dedicated_thread = false;
  meta.index_settings.docstore_blocksize = 1000;
  // The ids are given as 32 plain digits, but the expected JSON has them hyphenated.
  const SegmentId a = *SegmentId::from_uuid_string("0123456789abcdeffedcba9876543210");
  const SegmentId b = *SegmentId::from_uuid_string("ffffffffffff4fff8fffffffffffffff");
  meta.segments.push_back(inventory->new_segment_meta(a, 12));
  // The delete opstamp is 2^64 - 1, the largest u64. A writer or parser that went through a double
  // would round it to 2^64 and fail the comparison.
  meta.segments.push_back(
      inventory->new_segment_meta(b, 3).with_delete_meta(2, 18446744073709551615u));
  meta.opstamp = 77;
  // The quotes must come out as \" in the JSON and be unescaped again by the parser.
  meta.payload = "a \"quoted\" message";

  const std::string expected = R"({
  "index_settings": {
    "sort_by_field": {
      "field": "id",
      "order": "Desc"
    },
    "docstore_compression": "none",
    "docstore_compress_dedicated_thread": false,
    "docstore_blocksize": 1000
  },
  "segments": [
    {
      "segment_id": "01234567-89ab-cdef-fedc-ba9876543210",
      "max_doc": 12,
      "deletes": null
    },
    {
      "segment_id": "ffffffff-ffff-4fff-8fff-ffffffffffff",
      "max_doc": 3,
      "deletes": {
        "num_deleted_docs": 2,
        "opstamp": 18446744073709551615
      }
    }
  ],
)" + std::string(kSchemaJson) +
                               R"(  "opstamp": 77,
  "payload": "a \"quoted\" message"
}
)";
  const std::string json = index_meta_to_json(meta);
  EXPECT_EQ(json, expected);

  // A second inventory, since the first already holds a and b: the count of 2 below can then come
  // from parsing alone. It also relies on `parsed` still being alive, as an inventory lists just
  // the metas that are held.
  auto other_inventory = SegmentMetaInventory::create();
  ASSERT_OK_AND_ASSIGN(const IndexMeta parsed, parse_index_meta(json, *other_inventory));
  EXPECT_EQ(index_meta_to_json(parsed), json);
  EXPECT_EQ(parsed.index_settings, meta.index_settings);
  EXPECT_TRUE(parsed.schema == meta.schema);
  EXPECT_EQ(other_inventory->all().size(), 2u) << "loaded segments join the inventory";
}

// Leaves out index_settings, payload and the segment's deletes, and adds a key the parser doesn't
// know, which must be ignored rather than rejected.
TEST(IndexMetaTest, MissingOptionalKeysTakeDefaults) {
  auto inventory = SegmentMetaInventory::create();
  ASSERT_OK_AND_ASSIGN(
      const IndexMeta parsed,
      parse_index_meta(R"({"segments": [{"segment_id": "0123456789abcdeffedcba9876543210",
                          "max_doc": 1}], "schema": [], "opstamp": 5, "unknown": 1})",
                       *inventory));
  EXPECT_EQ(parsed.index_settings, IndexSettings());
  ASSERT_EQ(parsed.segments.size(), 1u);
  EXPECT_FALSE(parsed.segments[0].deletes().has_value());
  EXPECT_EQ(parsed.opstamp, 5u);
  EXPECT_FALSE(parsed.payload.has_value());
}

// Each row pairs a broken text with a fragment of its error message. The truncated text appears
// twice, to pin the message before and after the parser's own reason without fixing that reason.
// The byte 0xff can't occur in UTF-8, so that row must fail with the encoding message, not the
// JSON one.
TEST(IndexMetaTest, UnreadableMetaFilesGiveTheirErrors) {
  // Closes a row's JSON with the other required keys, so that the defect in the row's first part
  // is the one reported and not a missing schema or opstamp.
  const std::string minimal_tail = R"(, "schema": [], "opstamp": 1})";
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"{\"segments\": [], \"payload\": \"\xff\"}",
       "Data corrupted: 'Meta file does not contain valid utf8 file.'"},
      {"{\"segments\": [], \"payload\": \"\xed\xa0\x80\"}",  // a UTF-16 surrogate
       "Meta file does not contain valid utf8 file."},
      {"{\"segments\": [", "Data corrupted: 'Meta file cannot be deserialized. "},
      {"{\"segments\": [", ". Content: {\"segments\": ['"},
      {R"({"schema": [], "opstamp": 1})",
       "Meta file cannot be deserialized. missing field `segments`. Content: "},
      {R"({"segments": [], "schema": []})", "missing field `opstamp`"},
      {R"({"segments": [], "opstamp": 1})", "missing field `schema`"},
      {R"({"segments": [], "opstamp": -1, "schema": []})",
       "invalid type for `opstamp`: expected u64"},
      {R"({"segments": [{"segment_id": "xyz", "max_doc": 1}])" + minimal_tail,
       "invalid segment id `xyz`"},
      {R"({"segments": [{"segment_id": "0123456789abcdeffedcba9876543210"}])" + minimal_tail,
       "missing field `max_doc`"},
      {R"({"index_settings": {"docstore_compression": "zstd"}, "segments": [])" + minimal_tail,
       "unsupported variant `zstd`, please enable Vorlane's `zstd-compression` feature"},
      {R"({"index_settings": {"docstore_compression": "brotli"}, "segments": [])" + minimal_tail,
       "unknown variant `brotli`"},
      {R"({"segments": [], "schema": [{"name": "a", "type": "text2", "options": {}}], "opstamp": 1})",
       "unknown variant `text2`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto inventory = SegmentMetaInventory::create();
    const auto parsed = parse_index_meta(c.content, *inventory);
    EXPECT_THAT(parsed, IsErrorWith(c.error));
    // EXPECT_THAT doesn't stop the test, so a text that parses by mistake still gets here and has
    // no error to ask for its kind.
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().kind(), ErrorKind::kDataCorrupted);
    }
  }
}

TEST(IndexMetaTest, SaveWritesTheTextAtomically) {
  auto dir = RamDirectory::create();
  IndexMeta meta;
  meta.schema = testing::small_schema();
  meta.opstamp = 3;
  ASSERT_OK(save_metas(meta, *dir));
  ASSERT_OK_AND_ASSIGN(const Bytes content, dir->atomic_read("meta.json"));
  EXPECT_EQ(as_string_view(content), index_meta_to_json(meta));

  auto inventory = SegmentMetaInventory::create();
  ASSERT_OK_AND_ASSIGN(const IndexMeta loaded, load_metas(*dir, *inventory));
  EXPECT_EQ(loaded.opstamp, 3u);
  // An empty directory gives a missing-file error, distinct from the corrupted-data errors above.
  EXPECT_THAT(load_metas(*RamDirectory::create(), *inventory),
              IsErrorWith("File does not exist: 'meta.json'."));
}

}  // namespace
}  // namespace vorlane
