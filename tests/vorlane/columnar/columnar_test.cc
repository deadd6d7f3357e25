/*
 * Writes small columnar segments in memory, reads them back and compares the result with the
 * documents they were built from. Tests describe documents as lists of named, typed values;
 * write_segment feeds these to a ColumnarWriter, and open_reader and open_u64 lead from the bytes
 * to a single column. Expected answers are recomputed directly from the document lists, or taken
 * from a second segment whose bytes must be equal. That equality is also how row reordering and
 * merging are checked, so it relies on the writer giving the same bytes for the same documents.
 */
#include <map>
#include <random>

#include "vorlane/columnar/columnar_format.h"
#include "vorlane/columnar/columnar_merge.h"
#include "vorlane/columnar/columnar_reader.h"
#include "vorlane/columnar/columnar_writer.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// The value is already in its u64 form, so callers map signed, float and date values with
// i64_to_u64 or f64_to_u64 first. Repeating a name within one document makes that column
// multivalued.
struct Value {
  std::string name;
  ColumnType type;
  uint64_t value;
};
using Doc = std::vector<Value>;

// Declared columns are recorded before any value, so they exist even if no document fills them. An
// empty new_to_old keeps the documents in their given order; otherwise new_to_old[new id] is the
// old id.
Bytes write_segment(const std::vector<Doc>& docs,
                    const std::vector<std::pair<std::string, ColumnType>>& declared = {},
                    std::span<const DocId> new_to_old = {}) {
  ColumnarWriter writer;
  for (const auto& [name, type] : declared) {
    writer.record_column_type(name, type);
  }
  // Documents are recorded in ascending id order, and the values of one document in list order,
  // which is the order readers must return them in.
  for (DocId doc = 0; doc < docs.size(); ++doc) {
    for (const Value& v : docs[doc]) {
      writer.record_numerical(doc, v.name, v.type, v.value);
    }
  }
  VecWriter out;
  // The document count is passed in because trailing documents without values leave no trace in
  // the recorded data.
  const Result<void> written = writer.serialize(uint32_t(docs.size()), new_to_old, out);
  VL_CHECK(written.ok(), written.error().to_string());
  return out.take();
}

ColumnarReader open_reader(const Bytes& bytes) {
  Result<ColumnarReader> reader = ColumnarReader::open(OwnedBytes::from_vector(bytes));
  VL_CHECK(reader.ok(), reader.error().to_string());
  return *reader;
}

// Opens the raw u64 form of a column that must exist. The column lookup can succeed and still find
// nothing, so both the result and the optional inside it are checked.
Column<uint64_t> open_u64(const ColumnarReader& reader, const std::string& name,
                          ColumnType type = ColumnType::kU64) {
  const auto handle = reader.column(name, type);
  VL_CHECK(handle.ok() && handle->has_value(), "column " + name + " is missing");
  Result<Column<uint64_t>> column = (*handle)->open_u64();
  VL_CHECK(column.ok(), column.error().to_string());
  return *column;
}

// Every document's values of one column, as the writer got them.
std::vector<std::vector<uint64_t>> expected_values(const std::vector<Doc>& docs,
                                                   const std::string& name) {
  std::vector<std::vector<uint64_t>> out(docs.size());
  for (size_t d = 0; d < docs.size(); ++d) {
    for (const Value& v : docs[d]) {
      // Matches on the name alone, so this suits only documents where a name goes with a single
      // type.
      if (v.name == name) out[d].push_back(v.value);
    }
  }
  return out;
}

// Checks each document's full value list and its first value, which must be nullopt when the list
// is empty. A failing ASSERT leaves just this helper; the calling test goes on.
void expect_column_holds(const Column<uint64_t>& column,
                         const std::vector<std::vector<uint64_t>>& expected) {
  ASSERT_EQ(column.num_docs(), expected.size());
  for (DocId doc = 0; doc < expected.size(); ++doc) {
    std::vector<uint64_t> got;
    column.values_for_doc(doc, got);
    ASSERT_EQ(got, expected[doc]) << "doc " << doc;
    ASSERT_EQ(column.first(doc),
              expected[doc].empty() ? std::nullopt : std::optional(expected[doc][0]));
  }
  // One past the last document must give an empty row range, not an error or a stray row.
  EXPECT_TRUE(column.index().value_row_ids(DocId(expected.size())).empty());
}

TEST(ColumnarTest, GoldenFileOfOneFullColumn) {
  const Bytes bytes = write_segment({{{"a", ColumnType::kU64, 5}}, {{"a", ColumnType::kU64, 7}}});
  // After the index byte come codec 0, minimum 5, gcd 2, amplitude 1 and 2 rows. The values
  // normalize to 0 and 1, one bit each with the lowest first, so the data byte is 0b10. The index
  // takes one byte, which the closing little-endian length states.
  const Bytes column = {0x00,                                       // full
                        0x00, 0x85, 0x82, 0x81, 0x82, 0x02,         // bitpacked 5, 7 (gcd 2)
                        0x01, 0x00, 0x00, 0x00};                    // index length
  // The block length 8 counts the plain flag plus the 7 content bytes. The column above is 1 + 6 +
  // 4 = 11 bytes, hence the boundary 0x0B. Length field, flag, content and end marker add up to 4
  // + 1 + 7 + 4 = 16, the index offset.
  const Bytes dictionary = {0x08, 0x00, 0x00, 0x00, 0x00,           // block of 7 bytes, plain
                            0x02, 0x00, 0x0B,                       // boundaries 0, 11
                            0x30, 'a',  0x00, 0x01,                 // key "a" 0 U64
                            0x00, 0x00, 0x00, 0x00,                 // end of blocks
                            0,    0,    0,    0,    0,    0, 0, 0,  // no index
                            16,   0,    0,    0,    0,    0, 0, 0,  // index offset
                            1,    0,    0,    0,    0,    0, 0, 0,  // one entry
                            3,    0,    0,    0};                   // sstable version
  Bytes expected = column;
  expected.insert(expected.end(), dictionary.begin(), dictionary.end());
  // The trailer follows the dictionary and begins with its length, so a reader starts from the end
  // of the file and works backwards.
  put_u64_le(expected, dictionary.size());
  put_u32_le(expected, 2);  // documents
  put_u32_le(expected, 1);  // format version
  put_bytes(expected, ByteSpan(columnar::kColumnarMagic));
  EXPECT_EQ(bytes, expected);
}

TEST(ColumnarTest, HandfulOfColumnsMakeOneUncompressedDictionaryBlock) {
  std::vector<std::pair<std::string, ColumnType>> declared;
  for (const char* name :
       {"id", "timef", "timeu", "attachment_count", "item_type", "source_type"}) {
    declared.emplace_back(name, ColumnType::kU64);
  }
  const Bytes bytes = write_segment({{{"id", ColumnType::kU64, 1}}}, declared);
  // The trailer's first field is the dictionary length, so stepping back by the trailer and then
  // by that length finds where the dictionary starts.
  const uint64_t dictionary_len =
      decode_u64_le(bytes.data() + bytes.size() - columnar::kTrailerLen);
  const size_t start = bytes.size() - columnar::kTrailerLen - dictionary_len;
  const Bytes dictionary(bytes.begin() + long(start), bytes.begin() + long(start + dictionary_len));
  ASSERT_OK_AND_ASSIGN(const sstable::SSTable table,
                       sstable::SSTable::open(OwnedBytes::from_vector(dictionary)));
  EXPECT_EQ(table.num_blocks(), 1u);
  EXPECT_EQ(table.num_entries(), 6u);
  // Byte 4 comes right after the four-byte block length and is the flag that tells a plain block
  // from a compressed one.
  EXPECT_EQ(dictionary[4], 0) << "plain block";
  // The last 28 bytes are the empty index (8), its offset (8), the entry count (8) and the version
  // (4), so this reads the index field.
  EXPECT_EQ(decode_u64_le(dictionary.data() + dictionary.size() - 28), 0u) << "empty block index";
}

TEST(ColumnarTest, CardinalityFollowsWhichDocumentsHaveValues) {
  const std::vector<Doc> docs = {
      {{"full", ColumnType::kU64, 1},
       {"multi", ColumnType::kU64, 4},
       {"tail", ColumnType::kU64, 9}},
      {{"full", ColumnType::kU64, 2}, {"late", ColumnType::kU64, 3}},
      {{"full", ColumnType::kU64, 3},
       {"multi", ColumnType::kU64, 5},
       {"multi", ColumnType::kU64, 6},
       {"late", ColumnType::kU64, 8}},
  };
  // "unused" is declared but never filled. It must still be listed as a column, optional and
  // without any rows.
  const ColumnarReader reader = open_reader(write_segment(docs, {{"unused", ColumnType::kU64}}));
  EXPECT_EQ(reader.num_docs(), 3u);
  const struct {
    const char* name;
    Cardinality cardinality;
    ColumnIndex::Kind kind;
  } cases[] = {
      {"full", Cardinality::kFull, ColumnIndex::Kind::kFull},
      {"late", Cardinality::kOptional, ColumnIndex::Kind::kOptional},  // first doc lacks it
      {"tail", Cardinality::kOptional, ColumnIndex::Kind::kOptional},  // last docs lack it
      {"multi", Cardinality::kMultivalued, ColumnIndex::Kind::kMultivalued},
      {"unused", Cardinality::kOptional, ColumnIndex::Kind::kOptional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Column<uint64_t> column = open_u64(reader, c.name);
    EXPECT_EQ(column.get_cardinality(), c.cardinality);
    EXPECT_EQ(column.index().kind(), c.kind);
    expect_column_holds(column, expected_values(docs, c.name));
  }
  const Column<uint64_t> late = open_u64(reader, "late");
  // Row ids count stored values, not documents. In "late" document 0 has none, document 1 holds
  // row 0 and document 2 holds row 1, so the last range is 1 to 2 with the end excluded.
  EXPECT_EQ(late.index().value_row_ids(0), (RowRange{}));
  EXPECT_EQ(late.index().value_row_ids(2), (RowRange{1, 2}));
  const Column<uint64_t> multi = open_u64(reader, "multi");
  // An empty document in a multivalued column gets an empty range at its position, here 1 to 1,
  // since document 0 used row 0. Document 2 then takes rows 1 and 2.
  EXPECT_EQ(multi.index().value_row_ids(1), (RowRange{1, 1}));
  EXPECT_EQ(multi.index().value_row_ids(2), (RowRange{1, 3}));
}

TEST(ColumnarTest, ColumnsAreKeyedByNameAndType) {
  // The explicit length keeps the embedded zero byte, where a plain C string would end after "a".
  const std::string zero_name("a\0b", 3);
  const std::vector<Doc> docs = {
      {{"n", ColumnType::kU64, 1},
       {"n", ColumnType::kI64, i64_to_u64(-5)},
       {zero_name, ColumnType::kF64, f64_to_u64(2.5)},
       {"na", ColumnType::kU64, 4}},
  };
  const ColumnarReader reader = open_reader(write_segment(docs));
  ASSERT_OK_AND_ASSIGN(const auto listed, reader.list_columns());
  std::vector<std::string> names;
  for (const auto& [name, handle] : listed) {
    names.push_back(name + "/" + std::string(column_type_name(handle.column_type())));
  }
  // Columns are listed by name, then by type. The key uses a zero byte to part name from type, so
  // a zero inside a name is stored as the character '0', yet the column is still found below under
  // its original name.
  EXPECT_EQ(names, (std::vector<std::string>{"a0b/F64", "n/I64", "n/U64", "na/U64"}));
  ASSERT_OK_AND_ASSIGN(const auto of_n, reader.read_columns("n"));
  // "na" must not turn up here although it starts with "n": the lookup is by whole name, not by
  // prefix.
  ASSERT_EQ(of_n.size(), 2u);
  EXPECT_EQ(of_n[0].column_type(), ColumnType::kI64);
  EXPECT_EQ(of_n[1].column_type(), ColumnType::kU64);

  ASSERT_OK_AND_ASSIGN(const auto as_f64, reader.open_column<double>(zero_name));
  ASSERT_TRUE(as_f64.has_value());
  EXPECT_EQ(as_f64->first(0), 2.5);
  ASSERT_OK_AND_ASSIGN(const auto as_i64, reader.open_column<int64_t>("n"));
  ASSERT_TRUE(as_i64.has_value());
  EXPECT_EQ(as_i64->first(0), -5);
  // A type that was not recorded for the name is no error; the call succeeds with an empty
  // optional.
  ASSERT_OK_AND_ASSIGN(const auto absent, reader.open_column<bool>("n"));
  EXPECT_FALSE(absent.has_value());
}

TEST(ColumnarTest, TypedColumnsMapValuesBack) {
  // Minus one and a half seconds checks a time before 1970 that is not a whole number of seconds.
  const DateTime when = DateTime::from_timestamp_nanos(-1'500'000'000);
  const std::vector<Doc> docs = {
      {{"i", ColumnType::kI64, i64_to_u64(INT64_MIN)},
       {"f", ColumnType::kF64, f64_to_u64(-0.5)},
       {"b", ColumnType::kBool, 1},
       {"d", ColumnType::kDateTime, i64_to_u64(when.into_timestamp_nanos())}},
      {{"i", ColumnType::kI64, i64_to_u64(7)},
       {"f", ColumnType::kF64, f64_to_u64(1e300)},
       {"b", ColumnType::kBool, 0}},
  };
  const ColumnarReader reader = open_reader(write_segment(docs));
  ASSERT_OK_AND_ASSIGN(const auto i, reader.open_column<int64_t>("i"));
  // The smallest and largest signed values come out right only if the mapping to u64 keeps the
  // order, since the stored minimum is that of the mapped numbers.
  EXPECT_EQ(i->min_value(), INT64_MIN);
  EXPECT_EQ(i->max_value(), 7);
  ASSERT_OK_AND_ASSIGN(const auto f, reader.open_column<double>("f"));
  EXPECT_EQ(f->first(0), -0.5);
  EXPECT_EQ(f->first(1), 1e300);
  ASSERT_OK_AND_ASSIGN(const auto b, reader.open_column<bool>("b"));
  EXPECT_EQ(b->first(0), true);
  EXPECT_EQ(b->first(1), false);
  ASSERT_OK_AND_ASSIGN(const auto d, reader.open_column<DateTime>("d"));
  EXPECT_EQ(d->first(0), when);
  EXPECT_EQ(d->first(1), std::nullopt);
  EXPECT_EQ(d->first_or_default(1, DateTime()), DateTime());
  std::vector<std::optional<double>> batch(3);
  // Ids are out of order and 5 lies past the two documents. Answers follow the request order, with
  // nullopt for the unknown id.
  const std::vector<DocId> wanted = {1, 0, 5};
  f->first_vals(wanted, batch);
  EXPECT_EQ(batch, (std::vector<std::optional<double>>{1e300, -0.5, std::nullopt}));
}

// A random segment: a full, an optional and a multivalued column.
std::vector<Doc> random_docs(size_t n, uint32_t seed) {
  // Each document gets one "full" value, about one in three an "opt" value, and zero to two
  // "multi" values, which may be equal. The same n and seed give the same documents, as the byte
  // comparisons need.
  std::mt19937 rng(seed);
  std::vector<Doc> docs(n);
  for (Doc& doc : docs) {
    doc.push_back({"full", ColumnType::kU64, rng() % 50});
    if (rng() % 3 == 0) doc.push_back({"opt", ColumnType::kU64, 1000 + rng() % 50});
    for (uint32_t k = rng() % 3; k > 0; --k) {
      doc.push_back({"multi", ColumnType::kU64, rng() % 50});
    }
  }
  return docs;
}

TEST(ColumnarTest, DocIdsForValueRangeMatchBruteForce) {
  const std::vector<Doc> docs = random_docs(3000, 11);
  const ColumnarReader reader = open_reader(write_segment(docs));
  std::mt19937 rng(12);
  for (const std::string name : {"full", "opt", "multi"}) {
    const Column<uint64_t> column = open_u64(reader, name);
    const auto expected = expected_values(docs, name);
    expect_column_holds(column, expected);
    for (int trial = 0; trial < 60; ++trial) {
      // "opt" values lie in 1000 to 1049, so the range moves there. The lower bound reaches up to
      // 54 above the base, which puts some ranges past every value.
      const uint64_t base = name == "opt" ? 1000 : 0;
      const uint64_t lo = base + rng() % 55;
      const uint64_t hi = trial % 10 == 0 ? UINT64_MAX : lo + rng() % 10;
      // With 3000 documents the start may lie beyond the last one, and the end often does; the
      // lookup must clip both.
      const DocId begin = DocId(rng() % 3100);
      const DocId end = begin + DocId(rng() % 1000);
      std::vector<DocId> got;
      column.get_docids_for_value_range(lo, hi, begin, end, got);
      std::vector<DocId> want;
      for (DocId d = begin; d < end && d < docs.size(); ++d) {
        // A document counts once however many of its values match: with 4 and 6 in "multi", the
        // range 0 to 9 must return its id a single time.
        if (std::any_of(expected[d].begin(), expected[d].end(),
                        [&](uint64_t v) { return v >= lo && v <= hi; })) {
          want.push_back(d);
        }
      }
      ASSERT_EQ(got, want) << name << " " << lo << ".." << hi << " docs " << begin << ".." << end;
    }
  }
}

TEST(ColumnarTest, DocIdMappingReordersRows) {
  const std::vector<Doc> docs = random_docs(200, 3);
  std::vector<DocId> new_to_old(docs.size());
  std::vector<Doc> reordered(docs.size());
  // Builds the same reversed order twice, as an id mapping and as moved documents: of 200, new
  // document 0 is old document 199. Both ways must give equal bytes.
  for (DocId d = 0; d < docs.size(); ++d) {
    new_to_old[d] = DocId(docs.size() - 1 - d);
    reordered[d] = docs[new_to_old[d]];
  }
  EXPECT_EQ(write_segment(docs, {}, new_to_old), write_segment(reordered));
}

TEST(ColumnarTest, ForeignOrDamagedFilesAreErrors) {
  const Bytes bytes = write_segment(random_docs(300, 4));
  Bytes bad_magic = bytes;
  bad_magic.back() ^= 1;
  EXPECT_THAT(ColumnarReader::open(OwnedBytes::from_vector(bad_magic)),
              IsErrorWith("Invalid data"));
  Bytes bad_version = bytes;
  // The little-endian version stands just before the magic, so this raises its low byte from 1 to
  // 2.
  bad_version[bytes.size() - 8] = 2;
  EXPECT_THAT(ColumnarReader::open(OwnedBytes::from_vector(bad_version)),
              IsErrorWith("Invalid data"));
  EXPECT_THAT(ColumnarReader::open(OwnedBytes::from_vector({})), IsErrorWith("Invalid data"));

  // Reads as much of a damaged file as will open: the column list, each column, all its documents
  // and one range query. An error at any level ends that path quietly. Nothing is asserted,
  // because a damaged file may still open; what counts is that each call returns.
  auto probe = [](const Bytes& data) {
    const Result<ColumnarReader> reader = ColumnarReader::open(OwnedBytes::from_vector(data));
    if (!reader.ok()) return;
    const auto listed = reader->list_columns();
    if (!listed.ok()) return;
    for (const auto& [name, handle] : *listed) {
      const Result<Column<uint64_t>> column = handle.open_u64();
      if (!column.ok()) continue;
      std::vector<uint64_t> values;
      // Goes one document past the end on purpose, as that id must be tolerated too.
      for (DocId d = 0; d < reader->num_docs() + 1; ++d) {
        column->values_for_doc(d, values);
      }
      std::vector<DocId> docs;
      column->get_docids_for_value_range(0, 40, 0, reader->num_docs(), docs);
    }
  };
  for (size_t len = 0; len < bytes.size(); len += 1 + len / 32) {
    probe(Bytes(bytes.begin(), bytes.begin() + long(len)));
  }
  for (size_t pos = 0; pos < bytes.size(); pos += 1 + pos / 64) {
    for (const uint8_t bit : {0x01, 0x40}) {
      Bytes flipped = bytes;
      flipped[pos] ^= bit;
      probe(flipped);
    }
  }
}

// Merging segments must give the very bytes of one segment built from all documents.
TEST(ColumnarMergeTest, StackedMergeEqualsOneSegmentOfAllDocuments) {
  // "never" has no values in any segment, so the merge has to create it empty. The reference
  // segments declare the same list to match.
  const std::vector<std::pair<std::string, ColumnType>> required = {{"full", ColumnType::kU64},
                                                                    {"opt", ColumnType::kU64},
                                                                    {"multi", ColumnType::kU64},
                                                                    {"never", ColumnType::kI64}};
  // Besides two ordinary segments there is one with a single document and one with none, so
  // document offsets are tested where a segment adds one id or nothing.
  std::vector<std::vector<Doc>> segments = {
      random_docs(70, 1), random_docs(1, 2), {}, random_docs(300, 3)};
  // A segment without the optional column at all, and one that lacks "full" for a doc.
  for (Doc& doc : segments[1]) {
    std::erase_if(doc, [](const Value& v) { return v.name == "opt"; });
  }
  // Clearing this document makes "full" optional in the last segment while it stays full in the
  // first two, so the merge has to work out a new cardinality.
  segments[3][5].clear();
  std::vector<Doc> all;
  std::vector<ColumnarReader> readers;
  std::vector<Bytes> files;
  for (const auto& segment : segments) {
    // No columns are declared here, so one without values is truly absent from its file and the
    // merge must fill the gap for that segment's documents.
    files.push_back(write_segment(segment));
    all.insert(all.end(), segment.begin(), segment.end());
  }
  for (const Bytes& file : files) {
    readers.push_back(open_reader(file));
  }
  VecWriter merged;
  ASSERT_OK(merge_columnar(readers, required, MergeRowOrder::stack(), merged));
  EXPECT_EQ(merged.bytes(), write_segment(all, required));

  // Shuffled: the documents in reverse order.
  MergeRowOrder order;
  std::vector<Doc> reversed;
  // Each pair names the segment and document for the next new id. The order starts at segment 3,
  // document 299, passes over the empty segment 2 and ends at segment 0, document 0. Testing
  // before the decrement lets the unsigned counters reach 0 without wrapping inside the loop.
  for (size_t s = segments.size(); s-- > 0;) {
    for (size_t d = segments[s].size(); d-- > 0;) {
      order.shuffled.emplace_back(uint32_t(s), DocId(d));
      reversed.push_back(segments[s][d]);
    }
  }
  VecWriter shuffled;
  ASSERT_OK(merge_columnar(readers, required, order, shuffled));
  EXPECT_EQ(shuffled.bytes(), write_segment(reversed, required));
}

}  // namespace
}  // namespace vorlane
