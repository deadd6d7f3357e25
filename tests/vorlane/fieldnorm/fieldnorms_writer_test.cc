/*
 * Checks how field lengths are recorded per document, written as one-byte ids and read back. A
 * FieldNormsWriter gathers one id array per field that keeps norms; after padding to the document
 * count, a FieldNormsSerializer writes the arrays followed by an index, which FieldNormReaders
 * uses to find a field. Within a field, documents must be recorded in increasing order.
 */
#include "vorlane/fieldnorm/fieldnorms_writer.h"

#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/schema/schema.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Writes into a byte vector the test keeps.
class SharedVecWriter : public TerminatingWrite {
 public:
  // Keeps a reference, so the vector must outlive this writer. The serializer owns and destroys
  // the writer, while the test can still read the bytes.
  explicit SharedVecWriter(Bytes& out) : out_(out) {}
  Result<void> write(ByteSpan data) override {
    put_bytes(out_, data);
    return {};
  }
  Result<void> flush() override { return {}; }
  Result<void> terminate() override { return {}; }

 private:
  Bytes& out_;
};

// Fields 0 and 2 keep field norms, 1 does not.
Schema test_schema() {
  SchemaBuilder builder;
  // Fields are numbered in the order they are added, which is why the tests can write Field(0) to
  // Field(2) directly.
  builder.add_text_field("body", TextOptions{}.set_indexing(TextFieldIndexing{}));
  builder.add_u64_field("plain", NumericOptions{.indexed = true, .fast = true});
  builder.add_u64_field("counted", NumericOptions{.indexed = true, .fieldnorms = true});
  return std::move(builder).build();
}

Bytes serialize(const FieldNormsWriter& writer) {
  Bytes bytes;
  FieldNormsSerializer serializer(std::make_unique<SharedVecWriter>(bytes));
  VL_CHECK(writer.serialize(serializer).ok(), "serialize");
  // close() must come before the bytes are used, since the sections alone, without the index,
  // cannot be opened.
  VL_CHECK(serializer.close().ok(), "close");
  return bytes;
}

TEST(FieldNormsWriterTest, PadsSkippedDocumentsAndIgnoresFieldsWithoutNorms) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(test_schema());
  writer.record(0, Field(0), 3);
  writer.record(2, Field(0), 41);
  writer.record(1, Field(1), 5);  // no field norms: ignored
  writer.record(1, Field(9), 5);  // not in the schema: ignored
  writer.record(1, Field(2), 100);
  // Extends each array to four documents. Field 0 got values for documents 0 and 2 only, so 1 and
  // 3 become 0, and length 41 is stored as id 40.
  writer.fill_up_to_max_doc(4);
  ASSERT_TRUE(writer.ids(Field(0)).has_value());
  const Bytes body(writer.ids(Field(0))->begin(), writer.ids(Field(0))->end());
  EXPECT_EQ(body, (Bytes{3, 0, 40, 0}));
  EXPECT_FALSE(writer.ids(Field(1)).has_value());
  EXPECT_EQ(Bytes(writer.ids(Field(2))->begin(), writer.ids(Field(2))->end()),
            (Bytes{0, fieldnorm_to_id(100), 0, 0}));
}

TEST(FieldNormsWriterTest, GoldenFileAndReadBack) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(test_schema());
  writer.record(0, Field(0), 1);
  writer.record(1, Field(0), 2);
  writer.record(2, Field(2), 7);
  writer.fill_up_to_max_doc(3);
  const Bytes bytes = serialize(writer);
  // Field 1 has no section at all. The index length is 13: one byte for the section count plus two
  // entries of six bytes each.
  EXPECT_EQ(bytes, (Bytes{1,    2, 0,              // section of field 0
                          0,    0, 7,              // section of field 2
                          0x82,                    // two sections
                          0x80, 0, 0, 0, 0, 0x80,  // at 0, field 0, sub-index 0
                          0x83, 2, 0, 0, 0, 0x80,  // at +3, field 2, sub-index 0
                          13,   0, 0, 0}));        // index length

  ASSERT_OK_AND_ASSIGN(const FieldNormReaders readers,
                       FieldNormReaders::open(OwnedBytes::from_vector(bytes)));
  const std::optional<FieldNormReader> body = readers.get_field(Field(0));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->num_docs(), 3u);
  EXPECT_EQ(body->fieldnorm(0), 1u);
  EXPECT_EQ(body->fieldnorm(1), 2u);
  EXPECT_EQ(body->fieldnorm_id(2), 0);
  // A document past the end gives 0 rather than an error.
  EXPECT_EQ(body->fieldnorm_id(3), 0) << "past the stored ids";
  EXPECT_FALSE(readers.get_field(Field(1)).has_value());
  ASSERT_TRUE(readers.get_field(Field(2)).has_value());
  EXPECT_EQ(readers.get_field(Field(2))->fieldnorm(2), 7u);
}

TEST(FieldNormReaderTest, ConstantReaderGivesEveryDocumentOneLength) {
  const FieldNormReader reader = FieldNormReader::constant(10, 1);
  EXPECT_EQ(reader.num_docs(), 10u);
  // Document 100 lies beyond the ten documents, yet it gets the same id.
  const std::vector<DocId> docs = {0, 9, 100};
  std::vector<uint8_t> ids(docs.size());
  reader.fieldnorm_ids(docs, ids);
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 1, 1}));
  // The constant goes through the table as well: 43 rounds down to id 41, which stands for 42.
  EXPECT_EQ(FieldNormReader::constant(1, 43).fieldnorm(0), 42u);
}

TEST(FieldNormsWriterDeathTest, RecordingADocumentTwiceStops) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(test_schema());
  writer.record(3, Field(0), 1);
  // The statement runs in a child process, so the writer here is unchanged for the next check.
  EXPECT_DEATH(writer.record(3, Field(0), 2), "Cannot register a given fieldnorm twice");
  // Document 1 was never recorded itself, but recording document 3 already padded it with 0, so
  // its place is taken.
  EXPECT_DEATH(writer.record(1, Field(0), 2), "Cannot register a given fieldnorm twice");
}

}  // namespace
}  // namespace vorlane
