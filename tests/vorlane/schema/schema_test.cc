/*
 * Checks how a schema is built and queried and how field options translate into the properties
 * that indexing relies on. A builder numbers fields in the order they are added and is consumed by
 * build; the resulting schema then answers lookups by name or by number. The remaining tests cover
 * schema equality, the union of option sets with the | operator, and the fixed codes and tags of
 * the field types.
 */
#include "vorlane/schema/schema.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vorlane {
namespace {

// Turns on the four storage and indexing flags; coerce is left at its default.
NumericOptions all_numeric() {
  return NumericOptions{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};
}

TEST(SchemaBuilderTest, FieldsAreNumberedInAdditionOrderAndFoundByName) {
  SchemaBuilder builder;
  const Field id = builder.add_u64_field("id", all_numeric());
  const Field body = builder.add_text_field("body", full_text() | stored_text());
  const Field when = builder.add_date_field("time", DateOptions{.indexed = true});
  // The builder is given up here, but the Field handles obtained from it remain usable because
  // they identify fields by position: "id" is 0, "body" is 1 and "time" is 2.
  const Schema schema = std::move(builder).build();

  EXPECT_EQ(id, Field(0));
  EXPECT_EQ(body, Field(1));
  EXPECT_EQ(when, Field(2));
  EXPECT_EQ(schema.num_fields(), 3u);
  EXPECT_EQ(schema.get_field_name(body), "body");
  EXPECT_EQ(schema.get_field_entry(when).field_type().value_type(), Type::kDate);
  ASSERT_OK_AND_ASSIGN(const Field found, schema.get_field("time"));
  EXPECT_EQ(found, when);
  EXPECT_EQ(schema.find_field("body"), body);
  // A lookup needs the complete name, so a prefix of "body" finds nothing.
  EXPECT_EQ(schema.find_field("bod"), std::nullopt);

  const auto fields = schema.fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].first, body);
  EXPECT_EQ(fields[1].second->name(), "body");
}

TEST(SchemaBuilderTest, UnknownNameIsFieldNotFound) {
  const Schema schema;
  // get_field reports a missing name as an error that carries the name, while find_field returns
  // an empty optional for the same situation.
  const Result<Field> r = schema.get_field("nope");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::kFieldNotFound);
  EXPECT_EQ(r.error().to_string(), "The field does not exist: 'nope'");
}

TEST(SchemaBuilderDeathTest, DuplicateAndInvalidNamesStopTheProgram) {
  // The second field has a different type but the same name, and that is enough to stop the
  // program. The statement runs in a child process, so the test itself carries on.
  EXPECT_DEATH(
      {
        SchemaBuilder builder;
        builder.add_text_field("title", stored_text());
        builder.add_u64_field("title", all_numeric());
      },
      "Field already exists in schema title");
  // The expected text is a regular expression, which is why the parentheses are escaped. The
  // FieldEntry constructor does the check, so a bad name stops the program before a builder is
  // involved.
  EXPECT_DEATH(FieldEntry("-neg", FieldType::u64({})),
               "assertion failed: is_valid_field_name\\(&field_name\\)");
  EXPECT_DEATH(FieldEntry("", FieldType::u64({})), "is_valid_field_name");
}

TEST(SchemaTest, EqualityComparesEntriesNotIdentity) {
  // Each call builds a separate schema, so two results can be equal only by comparing their
  // entries.
  auto build = [](bool stored) {
    SchemaBuilder b;
    b.add_text_field("a", stored ? keyword_text() | stored_text() : keyword_text());
    return std::move(b).build();
  };
  EXPECT_EQ(build(true), build(true));
  EXPECT_NE(build(true), build(false));
  EXPECT_NE(build(true), Schema());
  const Schema copy = build(true);
  const Schema shared = copy;  // NOLINT: copies share the body
  // Equal addresses show that copying a schema shares its entries and does not duplicate them. A
  // reference to an entry is therefore the same through either copy.
  EXPECT_EQ(&copy.get_field_entry(Field(0)), &shared.get_field_entry(Field(0)));
}

// Holds a field type and what its property methods should answer. An empty record means that the
// type has no inverted index to describe.
struct DerivedCase {
  const char* label;
  FieldType type;
  bool indexed;
  bool fieldnorms;
  std::optional<IndexRecordOption> record;
  bool fast;
  bool stored;
};

TEST(FieldTypeTest, DerivedPropertiesFollowTheOptions) {
  JsonObjectOptions indexed_json;
  indexed_json.indexing = TextFieldIndexing{};
  // The less obvious rows are these: "f64 norms without index" sets fieldnorms but reports none,
  // because norms count only for an indexed field; a facet is indexed even with default options;
  // and indexed JSON reports no fieldnorms.
  const DerivedCase cases[] = {
      {"keyword", FieldType::text(keyword_text()), true, true, IndexRecordOption::kBasic, false,
       false},
      {"full text stored", FieldType::text(full_text() | stored_text()), true, true,
       IndexRecordOption::kPosition, false, true},
      {"text no norms",
       FieldType::text(TextOptions{}.set_indexing({IndexRecordOption::kFreq, false, "raw"})), true,
       false, IndexRecordOption::kFreq, false, false},
      {"text stored only", FieldType::text(stored_text()), false, false, std::nullopt, false, true},
      {"text fast with tokenizer", FieldType::text(TextOptions{}.set_fast("raw")), false, false,
       std::nullopt, true, false},
      {"u64 all", FieldType::u64(all_numeric()), true, true, IndexRecordOption::kBasic, true, true},
      {"f64 norms without index", FieldType::f64(NumericOptions{.fieldnorms = true}), false, false,
       std::nullopt, false, false},
      {"date", FieldType::date(DateOptions{.indexed = true, .fieldnorms = true, .stored = true}),
       true, true, IndexRecordOption::kBasic, false, true},
      {"facet", FieldType::facet({}), true, false, IndexRecordOption::kBasic, false, false},
      {"bytes fast", FieldType::bytes(BytesOptions{.fast = true}), false, false, std::nullopt, true,
       false},
      {"json indexed", FieldType::json_object(indexed_json), true, false, IndexRecordOption::kBasic,
       false, false},
      {"ip", FieldType::ip_addr(IpAddrOptions{.indexed = true, .fast = true}), true, false,
       IndexRecordOption::kBasic, true, false},
  };
  for (const DerivedCase& c : cases) {
    // Names the failing row, since the expectations below are shared by all of them.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.type.is_indexed(), c.indexed);
    EXPECT_EQ(c.type.has_fieldnorms(), c.fieldnorms);
    EXPECT_EQ(c.type.index_record_option(), c.record);
    EXPECT_EQ(c.type.is_fast(), c.fast);
    EXPECT_EQ(c.type.is_stored(), c.stored);
  }
}

TEST(FieldOptionsTest, UnionSetsFlagsOfEitherOperandAndKeepsIndexing) {
  const TextOptions keyword_stored = keyword_text() | stored_text();
  EXPECT_TRUE(keyword_stored.stored);
  ASSERT_TRUE(keyword_stored.indexing.has_value());
  EXPECT_EQ(keyword_stored.indexing->tokenizer, "raw");
  EXPECT_EQ(keyword_stored.indexing->record, IndexRecordOption::kBasic);
  EXPECT_TRUE(keyword_stored.indexing->fieldnorms);
  // Swapping the operands changes nothing when only one of them has indexing. When both have it,
  // as in the next check, the order matters.
  EXPECT_EQ(stored_text() | keyword_text(), keyword_stored);
  EXPECT_EQ(full_text() | keyword_text(), full_text()) << "the left indexing wins";

  const NumericOptions a{.indexed = true, .stored = true};
  const NumericOptions b{.fast = true, .coerce = true};
  EXPECT_EQ(a | b, (NumericOptions{.indexed = true, .fast = true, .stored = true, .coerce = true}));

  // The left operand leaves precision at its default, and the union carries the microseconds set
  // on the right.
  const DateOptions d = DateOptions{.indexed = true} |
                        DateOptions{.stored = true, .precision = DateTimePrecision::kMicroseconds};
  EXPECT_EQ(d,
            (DateOptions{
                .indexed = true, .stored = true, .precision = DateTimePrecision::kMicroseconds}));
}

TEST(FieldTypeTest, TypeCodesAndTagsAreTheFrozenOnes) {
  // The string, the tags and kAllTypes run in parallel. At index 2, for instance, the code is 'i'
  // and the tag is "i64"; at index 9 they are 'p' and "ip_addr".
  const std::string codes = "suifodhbjp";
  const char* tags[] = {"text", "u64",   "i64",   "f64",         "bool",
                        "date", "facet", "bytes", "json_object", "ip_addr"};
  // The loop indexes kAllTypes by the length of the code string, so a size mismatch has to end the
  // test before an element past the end is read.
  ASSERT_EQ(std::size(kAllTypes), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(tags[i]);
    EXPECT_EQ(uint8_t(kAllTypes[i]), uint8_t(codes[i]));
    EXPECT_EQ(type_json_tag(kAllTypes[i]), tags[i]);
    EXPECT_EQ(type_from_json_tag(tags[i]), kAllTypes[i]);
    EXPECT_EQ(type_from_code(uint8_t(codes[i])), kAllTypes[i]);
  }
  EXPECT_EQ(type_from_code('x'), std::nullopt);
  EXPECT_EQ(type_from_json_tag("string"), std::nullopt);
  // The options are ordered by how much they record, so code may compare them with <.
  EXPECT_LT(IndexRecordOption::kBasic, IndexRecordOption::kFreq);
  EXPECT_LT(IndexRecordOption::kFreq, IndexRecordOption::kPosition);
}

}  // namespace
}  // namespace vorlane
