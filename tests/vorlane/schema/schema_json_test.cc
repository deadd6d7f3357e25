/*
 * Checks the JSON form of a schema in both directions: the exact text written, the defaults filled
 * in when keys are missing, and the error reported for bad input. One schema with a field of each
 * type feeds both the exact-text test and the round trip, so a change to it must be matched in the
 * expected string. The text functions and the ones working on a RapidJSON value are tested
 * separately, the latter by embedding a schema in a larger document.
 */
#include "vorlane/schema/schema_json.h"

#include <gtest/gtest.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "support/test_support.h"

namespace vorlane {
namespace {

// One field of every type, with options that exercise every written key.
Schema every_type_schema() {
  SchemaBuilder b;
  b.add_text_field("text", full_text() | stored_text());
  // This field has no indexing, sets coerce and names a fast-field tokenizer, which covers the two
  // keys that are written only sometimes and the object form of "fast".
  TextOptions coerced;
  coerced.coerce = true;
  b.add_text_field("plain", coerced.set_fast("lower"));
  b.add_u64_field("u", NumericOptions{.indexed = true, .fieldnorms = true, .fast = true});
  b.add_i64_field("i", NumericOptions{.stored = true, .coerce = true});
  b.add_f64_field("f", NumericOptions{.fast = true});
  b.add_bool_field("o", NumericOptions{.indexed = true});
  b.add_date_field("d", DateOptions{.indexed = true,
                                    .fieldnorms = true,
                                    .stored = true,
                                    .precision = DateTimePrecision::kMilliseconds});
  b.add_field(FieldEntry("h", FieldType::facet(FacetOptions{.stored = true})));
  b.add_field(FieldEntry("b", FieldType::bytes(BytesOptions{.indexed = true, .stored = true})));
  // Fast is on here without a tokenizer, so it is written as plain true, whereas the "plain" field
  // above gives {"with_tokenizer":"lower"}.
  b.add_field(
      FieldEntry("j", FieldType::json_object(JsonObjectOptions{
                          .stored = true,
                          .indexing = TextFieldIndexing{IndexRecordOption::kFreq, false, "default"},
                          .fast = FastFieldTextOptions{true, std::nullopt}})));
  b.add_field(FieldEntry("p", FieldType::ip_addr(IpAddrOptions{.fast = true})));
  return std::move(b).build();
}

TEST(SchemaJsonTest, EmptySchemaIsAnEmptyArray) {
  EXPECT_EQ(schema_to_json(Schema()), "[]");
  // The pretty form of an empty array has no line break or indent, so both forms are identical.
  EXPECT_EQ(schema_to_pretty_json(Schema()), "[]");
  ASSERT_OK_AND_ASSIGN(const Schema back, schema_from_json("[]"));
  EXPECT_EQ(back.num_fields(), 0u);
}

TEST(SchemaJsonTest, CompactFormHasKeysInOrderAndOmitsDefaults) {
  // The comparison is on the whole string, so key order matters as much as content. Boolean flags
  // are written even when false, but "coerce" appears only when true and "indexing" only when the
  // field has it: "plain" has no "indexing" key, and "u" has no "coerce" key.
  const std::string expected =
      R"([{"name":"text","type":"text","options":{"indexing":{"record":"position",)"
      R"("fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
      R"({"name":"plain","type":"text","options":{"stored":false,)"
      R"("fast":{"with_tokenizer":"lower"},"coerce":true}},)"
      R"({"name":"u","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,)"
      R"("stored":false}},)"
      R"({"name":"i","type":"i64","options":{"indexed":false,"fieldnorms":false,"fast":false,)"
      R"("stored":true,"coerce":true}},)"
      R"({"name":"f","type":"f64","options":{"indexed":false,"fieldnorms":false,"fast":true,)"
      R"("stored":false}},)"
      R"({"name":"o","type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":false,)"
      R"("stored":false}},)"
      R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":true,"fast":false,)"
      R"("stored":true,"precision":"milliseconds"}},)"
      R"({"name":"h","type":"facet","options":{"stored":true}},)"
      R"({"name":"b","type":"bytes","options":{"indexed":true,"fieldnorms":false,"fast":false,)"
      R"("stored":true}},)"
      R"({"name":"j","type":"json_object","options":{"stored":true,"indexing":{"record":"freq",)"
      R"("fieldnorms":false,"tokenizer":"default"},"fast":true,"expand_dots_enabled":false}},)"
      R"({"name":"p","type":"ip_addr","options":{"indexed":false,"fieldnorms":false,)"
      R"("fast":true,"stored":false}}])";
  EXPECT_EQ(schema_to_json(every_type_schema()), expected);
}

TEST(SchemaJsonTest, EveryTypeRoundTripsInBothForms) {
  const Schema schema = every_type_schema();
  // The initializer list owns both strings for the whole loop, so the reference stays valid
  // although the calls return temporaries.
  for (const std::string& text : {schema_to_json(schema), schema_to_pretty_json(schema)}) {
    ASSERT_OK_AND_ASSIGN(const Schema back, schema_from_json(text));
    EXPECT_EQ(back, schema);
    // Writing the parsed schema again also catches a difference in the output that schema equality
    // might not notice.
    EXPECT_EQ(schema_to_json(back), schema_to_json(schema));
  }
}

TEST(SchemaJsonTest, EmbedsInAPrettyDocumentWithTwoSpaceIndent) {
  SchemaBuilder b;
  b.add_u64_field("n", NumericOptions{.indexed = true, .fieldnorms = true});
  const Schema schema = std::move(b).build();

  rapidjson::Document doc(rapidjson::kObjectType);
  // The schema's nodes are allocated from the enclosing document's allocator. RapidJSON moves
  // values into a parent without copying, so their memory has to live as long as that document.
  doc.AddMember("schema", schema_to_json_value(schema, doc.GetAllocator()), doc.GetAllocator());
  doc.AddMember("opstamp", 0, doc.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  // RapidJSON's pretty writer indents by four spaces unless told otherwise, and the expected text
  // uses two.
  writer.SetIndent(' ', 2);
  doc.Accept(writer);
  EXPECT_EQ(std::string(buffer.GetString()),
            "{\n"
            "  \"schema\": [\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"type\": \"u64\",\n"
            "      \"options\": {\n"
            "        \"indexed\": true,\n"
            "        \"fieldnorms\": true,\n"
            "        \"fast\": false,\n"
            "        \"stored\": false\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"opstamp\": 0\n"
            "}");
  // The schema is read straight from the member of the existing tree, with no second parse of the
  // text.
  ASSERT_OK_AND_ASSIGN(const Schema back, schema_from_json_value(doc["schema"]));
  EXPECT_EQ(back, schema);
}

TEST(SchemaJsonTest, MissingKeysTakeTheirDefaults) {
  // Each field leaves out different keys. "n" also carries an unknown key, "extra", which is
  // ignored. "n" omits fieldnorms and gets true because indexed is true, while "m" states false
  // and keeps it although it is indexed too.
  ASSERT_OK_AND_ASSIGN(
      const Schema s,
      schema_from_json(R"([{"name":"n","type":"u64","options":{"indexed":true,"extra":1}},)"
                       R"({"name":"m","type":"f64","options":{"indexed":true,"fieldnorms":false}},)"
                       R"({"name":"t","type":"text","options":{"indexing":{"record":"freq"}}},)"
                       R"({"name":"d","type":"date","options":{}}])"));
  EXPECT_EQ(*s.get_field_entry(Field(0)).field_type().numeric_options(),
            (NumericOptions{.indexed = true, .fieldnorms = true}))
      << "a missing fieldnorms follows indexed";
  EXPECT_EQ(*s.get_field_entry(Field(1)).field_type().numeric_options(),
            (NumericOptions{.indexed = true}));
  // Inside "indexing" only the record was given, so fieldnorms becomes true and the tokenizer
  // becomes "default".
  EXPECT_EQ(*s.get_field_entry(Field(2)).field_type().text_options(),
            TextOptions{}.set_indexing({IndexRecordOption::kFreq, true, "default"}));
  EXPECT_EQ(*s.get_field_entry(Field(3)).field_type().date_options(), DateOptions{});
}

// Pairs an input with the error text expected for it. Both pointers refer to string literals, so
// the table owns no memory.
struct ReadErrorCase {
  const char* json;
  const char* error;
};

TEST(SchemaJsonTest, ReadErrorsNameTheProblem) {
  // The cases move from the wrong overall shape, through missing keys and unknown variants, to
  // names that are invalid or repeated. Bad and duplicate names come back as errors here, although
  // FieldEntry and SchemaBuilder stop the program for them, so the reader has to catch them before
  // it builds anything. The last case is malformed JSON, and its message is the RapidJSON parser's
  // own.
  const ReadErrorCase cases[] = {
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {R"([1])", "invalid type: integer `1`, expected struct FieldEntry"},
      {R"([{"type":"u64","options":{}}])", "missing field `name`"},
      {R"([{"name":"a","options":{}}])", "missing field `type`"},
      {R"([{"name":"a","type":"u64"}])", "missing field `options`"},
      {R"([{"name":"a","type":"string","options":{}}])",
       "unknown variant `string`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, "
       "`facet`, `bytes`, `json_object`, `ip_addr`"},
      {R"([{"name":"a","type":"text","options":{"fast":"yes"}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {R"([{"name":"a","type":"text","options":{"fast":{"tokenizer":"raw"}}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {R"([{"name":"a","type":"text","options":{"indexing":{"record":"all"}}}])",
       "unknown variant `all`, expected one of `basic`, `freq`, `position`"},
      {R"([{"name":"a","type":"date","options":{"precision":"days"}}])",
       "unknown variant `days`, expected one of `seconds`, `milliseconds`"},
      {R"([{"name":"a","type":"u64","options":{"stored":"true"}}])",
       "invalid type: string \"true\", expected a boolean"},
      {R"([{"name":"-a","type":"u64","options":{}}])", "invalid field name \"-a\""},
      {R"([{"name":"","type":"u64","options":{}}])", "invalid field name \"\""},
      {R"([{"name":"a","type":"u64","options":{}},{"name":"a","type":"f64","options":{}}])",
       "duplicate field name \"a\""},
      {R"([{"name":"a")", "Missing a comma or '}' after an object member"},
  };
  for (const ReadErrorCase& c : cases) {
    SCOPED_TRACE(c.json);
    const Result<Schema> r = schema_from_json(c.json);
    EXPECT_THAT(r, IsErrorWith(c.error));
    // The expectation above does not end the test, so this guard keeps error() from being called
    // on a result that unexpectedly succeeded.
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::kDeserialize);
    }
  }
}

TEST(SchemaJsonTest, DeepNestingIsAnErrorNotAStackOverflow) {
  // The 100000 brackets are balanced, so this is valid JSON and the expected error is about type:
  // the outer array's element is a sequence and not a field entry. A parser that recursed once per
  // level could run out of stack before reaching that point.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THAT(schema_from_json(deep), IsErrorWith("invalid type: sequence"));
}

}  // namespace
}  // namespace vorlane
