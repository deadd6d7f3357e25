/*
 * Checks the path of fast field values from documents through FastFieldsWriter into serialized
 * columns and back out through FastFieldReaders, including reordering and merging. The tests share
 * one schema that mixes fast fields of several types with fields that are not fast. Reordering and
 * merging are checked by comparing whole serialized files byte for byte, which works only because
 * equal documents in equal order give equal bytes.
 */
#include <random>

#include "vorlane/fastfield/fast_field_readers.h"
#include "vorlane/fastfield/fast_fields_merge.h"
#include "vorlane/fastfield/fast_fields_writer.h"
#include "vorlane/schema/schema.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

constexpr NumericOptions kFast{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};

// Keeps the field handles next to the schema, so that tests can fill documents without looking
// fields up by name.
struct TestSchema {
  Schema schema;
  Field id, score, delta, flag, when, title, plain, empty;
};

TestSchema make_schema() {
  SchemaBuilder b;
  TestSchema s;
  s.id = b.add_u64_field("id", kFast);
  s.score = b.add_f64_field("score", kFast);
  s.delta = b.add_i64_field("delta", kFast);
  s.flag = b.add_bool_field("flag", kFast);
  // Milliseconds are coarser than the nanoseconds a DateTime holds, so a test can see the
  // truncation.
  s.when = b.add_date_field(
      "when", DateOptions{.fast = true, .precision = DateTimePrecision::kMilliseconds});
  // `title` and `plain` are deliberately not fast: values given for them must not produce a
  // column.
  s.title = b.add_text_field("title", TextOptions{}.set_stored());
  s.plain = b.add_u64_field("plain", NumericOptions{.indexed = true});
  s.empty = b.add_u64_field("empty", kFast);
  s.schema = std::move(b).build();
  return s;
}

// `new_to_old` holds, for each new document id, the id under which the document was added. Left
// empty, the documents keep their order.
Bytes serialize(const FastFieldsWriter& writer, std::span<const DocId> new_to_old = {}) {
  VecWriter out;
  const Result<void> written = writer.serialize(out, new_to_old);
  VL_CHECK(written.ok(), written.error().to_string());
  return out.take();
}

// Callers pass a temporary, so the readers returned must not depend on `bytes` after the call.
FastFieldReaders open(const Bytes& bytes) {
  Result<FastFieldReaders> readers = FastFieldReaders::open(OwnedBytes::from_vector(bytes));
  VL_CHECK(readers.ok(), readers.error().to_string());
  return *readers;
}

TEST(FastFieldsTest, RecordsEveryFastFieldInItsTypedColumn) {
  const TestSchema s = make_schema();
  FastFieldsWriter writer = FastFieldsWriter::from_schema_and_tokenizer_manager(
      s.schema, TokenizerManager::default_manager());
  // Has digits below the millisecond: 123'456'789 ns within the second must come back as
  // 123'000'000.
  const DateTime when = DateTime::from_timestamp_nanos(1'700'000'000'123'456'789);
  VorlaneDocument d0;
  d0.add_u64(s.id, 10);
  d0.add_f64(s.score, -2.5);
  d0.add_i64(s.delta, -7);
  d0.add_bool(s.flag, true);
  d0.add_date(s.when, when);
  d0.add_text(s.title, "not fast");
  d0.add_u64(s.plain, 3);
  VorlaneDocument d1;  // lacks everything but the id
  d1.add_u64(s.id, 20);
  writer.add_document(d0);
  writer.add_document(d1);
  EXPECT_EQ(writer.num_docs(), 2u);
  EXPECT_GT(writer.mem_usage(), 0u);

  const FastFieldReaders readers = open(serialize(writer));
  EXPECT_EQ(readers.num_docs(), 2u);
  ASSERT_OK_AND_ASSIGN(const Column<uint64_t> id, readers.u64("id"));
  // Both documents have an id, so the column is full; `score` is missing from the second one and
  // becomes optional.
  EXPECT_EQ(id.get_cardinality(), Cardinality::kFull);
  EXPECT_EQ(id.first(1), 20u);
  ASSERT_OK_AND_ASSIGN(const Column<double> score, readers.f64("score"));
  EXPECT_EQ(score.get_cardinality(), Cardinality::kOptional);
  EXPECT_EQ(score.first(0), -2.5);
  EXPECT_EQ(score.first(1), std::nullopt);
  ASSERT_OK_AND_ASSIGN(const Column<int64_t> delta, readers.i64("delta"));
  EXPECT_EQ(delta.first(0), -7);
  ASSERT_OK_AND_ASSIGN(const Column<bool> flag, readers.boolean("flag"));
  EXPECT_EQ(flag.first(0), true);
  ASSERT_OK_AND_ASSIGN(const Column<DateTime> date, readers.date("when"));
  EXPECT_EQ(date.first(0), DateTime::from_timestamp_nanos(1'700'000'000'123'000'000))
      << "truncated to milliseconds";
  // A fast field no document fills still has its (empty, optional) column.
  ASSERT_OK_AND_ASSIGN(const Column<uint64_t> empty, readers.u64("empty"));
  EXPECT_EQ(empty.get_cardinality(), Cardinality::kOptional);
  EXPECT_EQ(empty.num_vals(), 0u);
  EXPECT_EQ(empty.first(0), std::nullopt);
}

TEST(FastFieldsTest, MissingOrMistypedColumnsAreSchemaErrors) {
  const TestSchema s = make_schema();
  FastFieldsWriter writer = FastFieldsWriter::from_schema(s.schema);
  VorlaneDocument doc;
  doc.add_u64(s.id, 1);
  writer.add_document(doc);
  const FastFieldReaders readers = open(serialize(writer));
  // The error does not tell the four causes apart: a field that is not fast, an unknown name, a
  // text field and a column of another type share one message.
  const struct {
    const char* what;
    // A pointer to the member function, so each row can name the typed accessor it calls.
    Result<Column<uint64_t>> (FastFieldReaders::*read)(std::string_view) const;
    const char* name;
  } cases[] = {
      {"not fast", &FastFieldReaders::u64, "plain"},
      {"not a field", &FastFieldReaders::u64, "nope"},
      {"text", &FastFieldReaders::u64, "title"},
      {"other type", &FastFieldReaders::u64, "score"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT((readers.*c.read)(c.name),
                IsErrorWith(std::string("Schema error: 'Field `") + c.name +
                            "` is missing or is not configured as a fast field.'"))
        << c.what;
  }
  EXPECT_THAT(readers.f64("id"), IsErrorWith("Field `id` is missing"));
  // Readers constructed without a file report the field as missing instead of crashing.
  EXPECT_THAT(FastFieldReaders().u64("id"), IsErrorWith("Field `id` is missing"));
}

TEST(FastFieldsTest, ValueOfAnotherTypeGetsItsOwnColumn) {
  const TestSchema s = make_schema();
  FastFieldsWriter writer = FastFieldsWriter::from_schema(s.schema);
  VorlaneDocument doc;
  // `id` is declared as u64, yet the value is signed. It is neither converted nor rejected but
  // stored in an i64 column under the same name.
  doc.add_i64(s.id, -3);
  writer.add_document(doc);
  const FastFieldReaders readers = open(serialize(writer));
  ASSERT_OK_AND_ASSIGN(const Column<int64_t> as_i64, readers.i64("id"));
  EXPECT_EQ(as_i64.first(0), -3);
  // The declared u64 column is written as well, with no value for this document.
  ASSERT_OK_AND_ASSIGN(const Column<uint64_t> as_u64, readers.u64("id"));
  EXPECT_EQ(as_u64.first(0), std::nullopt);
}

// The same seed gives the same documents. Each has an id, about three in four have a score and
// about one in ten a delta from -50 to 49, so dense and sparse columns both occur. Scores are
// multiples of 1/8, which a double holds exactly.
std::vector<VorlaneDocument> random_docs(const TestSchema& s, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<VorlaneDocument> docs(n);
  for (VorlaneDocument& doc : docs) {
    doc.add_u64(s.id, rng());
    if (rng() % 4 != 0) doc.add_f64(s.score, double(rng() % 1000) / 8);
    if (rng() % 10 == 0) doc.add_i64(s.delta, int64_t(rng() % 100) - 50);
  }
  return docs;
}

TEST(FastFieldsTest, DocIdMappingReordersDocuments) {
  const TestSchema s = make_schema();
  const std::vector<VorlaneDocument> docs = random_docs(s, 50, 1);
  FastFieldsWriter in_order = FastFieldsWriter::from_schema(s.schema);
  FastFieldsWriter reversed = FastFieldsWriter::from_schema(s.schema);
  std::vector<DocId> new_to_old;
  for (size_t d = 0; d < docs.size(); ++d) {
    in_order.add_document(docs[d]);
    reversed.add_document(docs[docs.size() - 1 - d]);
    // Undoes the reversed insertion: with 50 documents, new id 0 maps to old id 49, which is where
    // docs[0] was added.
    new_to_old.push_back(DocId(docs.size() - 1 - d));
  }
  EXPECT_EQ(serialize(reversed, new_to_old), serialize(in_order));
}

TEST(FastFieldsMergeTest, StackedSegmentsEqualOneSegmentOfAllDocuments) {
  const TestSchema s = make_schema();
  FastFieldsWriter all = FastFieldsWriter::from_schema(s.schema);
  std::vector<FastFieldReaders> inputs;
  // The sizes include a segment of a single document and one much larger than the others, 641
  // documents in all.
  for (const auto& [n, seed] : {std::pair{40, 1}, std::pair{1, 2}, std::pair{600, 3}}) {
    FastFieldsWriter segment = FastFieldsWriter::from_schema(s.schema);
    for (const VorlaneDocument& doc : random_docs(s, n, seed)) {
      segment.add_document(doc);
      // `all` receives the documents in the order in which the segments are stacked, so both
      // outputs number them alike.
      all.add_document(doc);
    }
    inputs.push_back(open(serialize(segment)));
  }
  VecWriter merged;
  // Stacking puts the rows of each input after those of the one before it, without interleaving.
  ASSERT_OK(merge_fast_fields(inputs, s.schema, MergeRowOrder::stack(), merged));
  EXPECT_EQ(merged.bytes(), serialize(all));
}

}  // namespace
}  // namespace vorlane
