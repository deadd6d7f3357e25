/*
 * Pins down the schema of the post index and the numeric codes of the two networks. The schema is
 * compared with its stored JSON and read back from it, then its handles are checked against names
 * and positions, and its options field by field. schema() hands out one shared object, which a
 * test requests from several threads. The codes are worked out again from the letters of the names
 * and looked up in both directions.
 */
#include "db/schema.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/schema/schema_json.h"

#include "support/test_support.h"

namespace app {
namespace {

// The stored form of the post schema, one entry per line. An index whose meta.json holds
// anything else is an incompatible database, so this text must never change by accident.
const char* const kPostSchemaJson =
    R"([)"
    R"({"name":"id","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},)"
    R"({"name":"url","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"raw"},"stored":true,"fast":false}},)"
    R"({"name":"author","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"summary","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"time","type":"date","options":{"indexed":true,"fieldnorms":true,"fast":false,"stored":true,"precision":"seconds"}},)"
    R"({"name":"timef","type":"f64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},)"
    R"({"name":"timeu","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},)"
    R"({"name":"attachment_count","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},)"
    R"({"name":"attachment_types","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false}},)"
    R"({"name":"attachments","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"item_type","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},)"
    R"({"name":"source_type","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},)"
    R"({"name":"source","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"raw"},"stored":true,"fast":false}},)"
    R"({"name":"privacy","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"raw"},"stored":true,"fast":false}},)"
    R"({"name":"flags","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}})"
    R"(])";

// The first entry as meta.json shows it (2-space indent).
const char* const kPrettyPrefix = R"([
  {
    "name": "id",
    "type": "u64",
    "options": {
      "indexed": true,
      "fieldnorms": true,
      "fast": true,
      "stored": true
    }
  },
  {
    "name": "url",
    "type": "text",
    "options": {
      "indexing": {
        "record": "basic",
        "fieldnorms": true,
        "tokenizer": "raw"
      },
      "stored": true,
      "fast": false
    }
  },)";

// Compares in both directions: the text shows that what is written has not changed, and reading
// the compact and the indented form back shows that neither loses anything.
TEST(PostSchemaTest, JsonFormIsTheStoredOne) {
  EXPECT_EQ(vorlane::schema_to_json(schema().schema), kPostSchemaJson);
  const std::string pretty = vorlane::schema_to_pretty_json(schema().schema);
  // Only the two ends of the indented form are compared. The prefix reaches through the url entry
  // to cover the nested indexing block, and the last six characters are the closing brackets with
  // their line breaks and indent.
  EXPECT_EQ(pretty.substr(0, std::string(kPrettyPrefix).size()), kPrettyPrefix);
  EXPECT_EQ(pretty.substr(pretty.size() - 6), "\n  }\n]");

  ASSERT_OK_AND_ASSIGN(const vorlane::Schema parsed, vorlane::schema_from_json(kPostSchemaJson));
  EXPECT_EQ(parsed, schema().schema);
  ASSERT_OK_AND_ASSIGN(const vorlane::Schema from_pretty, vorlane::schema_from_json(pretty));
  EXPECT_EQ(from_pretty, schema().schema);
}

// The handles share one type, so two swapped ones would still compile. Each must therefore carry
// its position as its number and lead back to its name: `id` is Field(0) and `flags` is Field(15).
TEST(PostSchemaTest, HandlesAreTheFieldsInTableOrder) {
  const FrSchema& s = schema();
  const std::pair<vorlane::Field, const char*> handles[] = {
      {s.id, "id"},
      {s.url, "url"},
      {s.author, "author"},
      {s.summary, "summary"},
      {s.body, "body"},
      {s.time, "time"},
      {s.timef, "timef"},
      {s.timeu, "timeu"},
      {s.attachment_count, "attachment_count"},
      {s.attachment_types, "attachment_types"},
      {s.attachments, "attachments"},
      {s.item_type, "item_type"},
      {s.source_type, "source_type"},
      {s.source, "source"},
      {s.privacy, "privacy"},
      {s.flags, "flags"},
  };
  // Checked first, so a field added to the schema without a row here fails the test.
  ASSERT_EQ(s.schema.num_fields(), std::size(handles));
  for (size_t i = 0; i < std::size(handles); ++i) {
    SCOPED_TRACE(handles[i].second);
    EXPECT_EQ(handles[i].first, vorlane::Field(uint32_t(i)));
    EXPECT_EQ(s.schema.get_field_name(handles[i].first), handles[i].second);
  }
}

TEST(PostSchemaTest, OnlyAttachmentTypesIsUnstoredAndOnlyTimeIsNotFastAmongNumbers) {
  const FrSchema& s = schema();
  // Goes over the schema's own list, so a new field has to keep these rules or be named here.
  for (const auto& [field, entry] : s.schema.fields()) {
    SCOPED_TRACE(entry->name());
    EXPECT_TRUE(entry->is_indexed());
    // attachment_types can be searched, but its text is not kept with the document.
    EXPECT_EQ(entry->is_stored(), field != s.attachment_types);
    const bool text = entry->field_type().value_type() == vorlane::Type::kStr;
    // Text fields are left out here; the stored JSON above has "fast" false for every one of them.
    if (!text) {
      EXPECT_EQ(entry->is_fast(), field != s.time);
    }
  }
}

// Callers keep references to the result, as `s` does in these tests, so every thread must be given
// the same object.
TEST(PostSchemaTest, ConcurrentFirstUseYieldsOneSchema) {
  std::vector<const FrSchema*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own slot and the vector is not resized, so no lock is needed. `i` is
    // captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = &schema(); });
  }
  // Joining first makes the threads' writes visible to the loop that reads them.
  for (std::thread& t : threads)
    t.join();
  for (const FrSchema* p : seen)
    EXPECT_EQ(p, &schema());
}

// A code is the name's letters read as one number, the first letter in the highest place, so names
// of up to eight letters fit in 64 bits. "twitter" starts with 0x74 and 0x77 and gives
// 0x74776974746572.
TEST(SourceTypeTest, CodesAreTheNamesReadBigEndian) {
  const std::pair<const char*, uint64_t> cases[] = {{"twitter", kSourceTypeTwitter},
                                                    {"mastodon", kSourceTypeMastodon}};
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    uint64_t from_bytes = 0;
    // Each shift by eight bits makes room for the next letter: after "tw" the value is 0x7477. The
    // cast keeps a negative char from filling the upper bits.
    for (const char c : std::string_view(name))
      from_bytes = from_bytes << 8 | uint8_t(c);
    EXPECT_EQ(code, from_bytes);
    EXPECT_EQ(source_type_code(name), code);
    EXPECT_EQ(source_type_name(code), name);
  }
  EXPECT_EQ(kSourceTypeTwitter >> 56, 0u) << "seven letters leave the top byte zero";
  // Eight letters fill all eight bytes, so the top one is the first letter.
  EXPECT_EQ(kSourceTypeMastodon >> 56, uint64_t('m'));
  EXPECT_EQ(kSourceTypeTwitter, 0x74776974746572u);
  EXPECT_EQ(kSourceTypeMastodon, 0x6d6173746f646f6eu);
  // This lookup needs the exact case, unlike source_type:Twitter in a query, which
  // parse_user_query accepts. A miss gives no value rather than an error.
  EXPECT_EQ(source_type_code("Twitter"), std::nullopt);
  EXPECT_EQ(source_type_name(0), std::nullopt);
}

}  // namespace
}  // namespace app
