// Typed documents through the store: the writer serializes the stored fields, the reader
// deserializes them.
#include "vorlane/schema/document_format.h"
#include "vorlane/store/store_reader.h"
#include "vorlane/store/store_writer.h"

#include "store_test_util.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_store::SharedFile;
using testing_store::writer_for;

// The schema together with the handles needed to add values to its documents; `hidden` is indexed
// but not stored, so its values must be gone after a trip through the store.
struct Fields {
  Schema schema;
  Field title;
  Field count;
  Field hidden;
};

Fields make_schema() {
  SchemaBuilder builder;
  Fields f;
  f.title = builder.add_text_field("title", full_text() | stored_text());
  f.count = builder.add_u64_field("count", NumericOptions{.indexed = true, .stored = true});
  f.hidden = builder.add_text_field("hidden", full_text());
  // build consumes the builder, so all fields have to be added before it.
  f.schema = std::move(builder).build();
  return f;
}

TEST(StoreDocumentTest, StoredFieldsComeBackAndUnstoredOnesDoNot) {
  const Fields f = make_schema();
  std::vector<VorlaneDocument> docs(500);
  for (size_t i = 0; i < docs.size(); ++i) {
    docs[i].add_text(f.title, "post number " + std::to_string(i));
    docs[i].add_text(f.hidden, "never stored");
    docs[i].add_u64(f.count, i);
    // A second value for the title, added after the count, shows whether repeated fields and their
    // order survive.
    docs[i].add_text(f.title, "second title");
  }
  docs[7] = VorlaneDocument();  // no field at all
  docs[8] = VorlaneDocument();
  docs[8].add_text(f.hidden, "only an unstored field");

  auto file = std::make_shared<SharedFile>();
  // Nearly all of the 500 documents hold at least 25 bytes of title text, which fills several
  // blocks of 1024 bytes, so the ids read below cross block borders.
  ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                       StoreWriter::create(writer_for(file), Compressor::kLz4, 1024, true));
  for (const VorlaneDocument& doc : docs)
    ASSERT_OK(writer.store(doc, f.schema));
  ASSERT_OK(writer.close());

  ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(file->slice(), 4));
  ASSERT_EQ(reader.num_docs(), docs.size());
  for (DocId id = 0; id < docs.size(); ++id) {
    SCOPED_TRACE(id);
    ASSERT_OK_AND_ASSIGN(const VorlaneDocument back, reader.get(id));
    // The expectation is the original list without `hidden`, in the order the values were added;
    // for documents 7 and 8 it is empty.
    std::vector<FieldValue> expected;
    for (const FieldValue& pair : docs[id]) {
      if (pair.field != f.hidden) expected.push_back(pair);
    }
    EXPECT_EQ(back.field_values(), expected);
  }
  // A document without stored fields is the single byte of the count 0.
  for (const DocId id : {7u, 8u}) {
    ASSERT_OK_AND_ASSIGN(const OwnedBytes bytes, reader.get_document_bytes(id));
    EXPECT_EQ(Bytes(bytes.span().begin(), bytes.span().end()), Bytes{0x80});
  }
}

// store needs the schema to serialize a document itself, while store_bytes takes one that is
// already serialized. Both runs write the same sequence with the same settings, so any difference
// between the files comes from the path taken.
TEST(StoreDocumentTest, StoreAndStoreBytesWriteTheSameFile) {
  const Fields f = make_schema();
  VorlaneDocument doc;
  doc.add_text(f.title, "same bytes either way");
  doc.add_u64(f.count, 99);
  Bytes serialized;
  serialize_document(doc, f.schema, serialized);
  // Documents far larger than a block, which each get a block of their own.
  VorlaneDocument large;
  large.add_text(f.title, std::string(100000, 'L'));
  large.add_u64(f.count, 1);
  Bytes large_serialized;
  serialize_document(large, f.schema, large_serialized);

  std::vector<Bytes> files;
  for (const bool typed : {false, true}) {
    auto file = std::make_shared<SharedFile>();
    ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                         StoreWriter::create(writer_for(file), Compressor::kLz4, 200, false));
    for (int i = 0; i < 50; ++i) {
      // Large documents follow a small one (10 and 30) and another large one (11), and small ones
      // follow them (12 and 31), so each kind of transition occurs.
      const bool big = i == 10 || i == 11 || i == 30;
      const VorlaneDocument& d = big ? large : doc;
      ASSERT_OK(typed ? writer.store(d, f.schema)
                      : writer.store_bytes(big ? large_serialized : serialized));
    }
    ASSERT_OK(writer.close());
    files.push_back(file->bytes);
    // Reading each file back rules out that both runs merely agree on the same wrong bytes.
    ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(file->slice(), 4));
    ASSERT_EQ(reader.num_docs(), 50u);
    for (const DocId id : {9u, 10u, 11u, 12u, 30u, 49u}) {
      SCOPED_TRACE(id);
      ASSERT_OK_AND_ASSIGN(const VorlaneDocument back, reader.get(id));
      EXPECT_EQ(back, id == 10 || id == 11 || id == 30 ? large : doc);
    }
  }
  // Whole files are compared, so everything written around the documents must match too.
  EXPECT_EQ(files[0], files[1]);
}

// store_bytes accepts bytes that do not form a document, and open succeeds as well; the error
// appears only when get deserializes them.
TEST(StoreDocumentTest, BytesThatAreNoDocumentAreAnIoError) {
  auto file = std::make_shared<SharedFile>();
  ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                       StoreWriter::create(writer_for(file), Compressor::kNone, 16384, false));
  // one value for field 0 with the unknown type code 14
  ASSERT_OK(writer.store_bytes(Bytes{0x81, 0, 0, 0, 0, 14}));
  ASSERT_OK(writer.close());
  ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(file->slice(), 1));
  EXPECT_THAT(reader.get(0),
              IsErrorWith("An IO error occurred: 'No field type is associated with code 14'"));
  // Id 1 is one past the only document, so this is a failed lookup and not a decoding error.
  EXPECT_THAT(reader.get(1), IsErrorWith("Failed to lookup Doc #1."));
}

}  // namespace
}  // namespace vorlane
