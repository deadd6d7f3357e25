/*
 * Merges segments in RAM directories and compares the result with what went in. The parameterized
 * test cuts one generated document list into input segments, merges them, and also writes the
 * whole list as one reference segment. Both results use the same schema and output settings, as
 * the byte comparison needs. Stored documents and fast values are compared by content instead.
 * Separate tests cover merge_segments, the document limit, and inputs whose files are absent, too
 * short or altered.
 */
#include "vorlane/indexer/index_merger.h"

#include <random>
#include <string>
#include <vector>

#include "vorlane/directory/ram_directory.h"
#include "vorlane/fastfield/fast_field_readers.h"
#include "vorlane/indexer/segment_reading.h"
#include "vorlane/indexer/segment_writer.h"
#include "vorlane/store/store_reader.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// The field handles come from the builder of this very schema, so the two travel together. The
// fields differ in their options so that one merge passes through several posting formats, with
// and without field norms.
struct MergeSchema {
  Schema schema;
  Field body;   // positions, field norms, stored
  Field title;  // term frequencies, no field norms
  Field tag;    // keyword, basic postings, stored
  Field id;     // u64: indexed, field norms, fast, stored
  Field delta;  // i64: fast, missing from some documents
  Field score;  // f64: fast and stored only
};

MergeSchema merge_schema() {
  MergeSchema s;
  SchemaBuilder builder;
  s.body = builder.add_text_field("body", full_text() | stored_text());
  s.title = builder.add_text_field(
      "title", TextOptions().set_indexing(TextFieldIndexing{IndexRecordOption::kFreq, false}));
  s.tag = builder.add_text_field("tag", keyword_text() | stored_text());
  s.id = builder.add_u64_field(
      "id", NumericOptions{.indexed = true, .fieldnorms = true, .fast = true, .stored = true});
  // Indexed as well as fast, but not stored: comparing stored documents says nothing about this
  // field, so its values are checked through the fast column.
  s.delta = builder.add_i64_field("delta", NumericOptions{.indexed = true, .fast = true});
  s.score = builder.add_f64_field("score", NumericOptions{.fast = true, .stored = true});
  // build() consumes the builder, so every field must be added and its handle kept before this
  // line.
  s.schema = std::move(builder).build();
  return s;
}

// The seed fixes the generator's sequence, and the ids count up from 1000 in list order. The
// parameterized test calls this once and slices the list, so inputs and reference hold equal
// documents.
std::vector<VorlaneDocument> make_documents(const MergeSchema& s, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    // Lengths run from 1 to 6. Short words can be drawn twice, which only makes them more frequent
    // in the texts.
    const int len = 1 + int(rng() % 6);
    for (int c = 0; c < len; ++c)
      word.push_back(char('a' + rng() % 26));
    words.push_back(word);
  }
  std::vector<VorlaneDocument> docs;
  for (size_t d = 0; d < count; ++d) {
    VorlaneDocument doc;
    // Some documents get two body values, so positions have to survive for a field with several
    // values per document.
    const int values = 1 + int(rng() % 2);
    for (int v = 0; v < values; ++v) {
      // "common" opens each body value, so its posting list names every document and grows with
      // the segment. With n at 0 the value is this word alone.
      std::string text = "common";
      const int n = int(rng() % 30);
      for (int w = 0; w < n; ++w)
        text += " " + words[rng() % words.size()];
      doc.add_text(s.body, text);
    }
    // About a third of the documents have no title. Drawing from just the first 20 words makes
    // terms recur across segments, so their postings must be joined, and the same word drawn twice
    // gives a term frequency of 2.
    if (rng() % 3 != 0) doc.add_text(s.title, words[rng() % 20] + " " + words[rng() % 20]);
    doc.add_text(s.tag, "tag" + std::to_string(rng() % 7));
    doc.add_u64(s.id, 1000 + d);
    // The cast comes before the subtraction because rng() is unsigned: a draw of 0 must become
    // -1000, not wrap around. Values span -1000 to 999, and about a quarter of the documents get
    // none.
    if (rng() % 4 != 0) doc.add_i64(s.delta, int64_t(rng() % 2000) - 1000);
    // Most quotients have no exact binary form, so the later equality check would notice a lost
    // bit.
    doc.add_f64(s.score, double(rng() % 10000) / 7.0);
    docs.push_back(std::move(doc));
  }
  return docs;
}

Index make_index(const Schema& schema, DocstoreCompression compression, size_t block_size) {
  IndexSettings settings;
  settings.docstore_compression = compression;
  settings.docstore_blocksize = block_size;
  settings.docstore_compress_dedicated_thread = false;
  Result<Index> index = Index::create(RamDirectory::create(), schema, settings);
  EXPECT_OK(index);
  return std::move(index).value();
}

// The segment is returned only after finalize() succeeded; an earlier error goes to the caller
// instead.
Result<Segment> write_segment(const Index& index, std::span<const VorlaneDocument> docs) {
  const Segment segment = index.new_segment();
  VL_TRY_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(16'000'000, segment));
  for (const VorlaneDocument& doc : docs) {
    VL_TRY(writer.add_document(AddOperation{0, doc}));
  }
  VL_TRY(std::move(writer).finalize());
  // This count must match the store: opening a merger on a meta that promises 6 documents over a
  // store of 5 fails.
  return segment.with_max_doc(uint32_t(docs.size()));
}

// The output takes its docstore settings from `target`, while the inputs may belong to another
// index. Their order in the vector sets the document order of the result. The merger is opened
// before a new segment is made, so inputs that fail to open leave no output begun.
Result<Segment> merge(const Index& target, const Schema& schema, std::vector<Segment> inputs) {
  VL_TRY_ASSIGN(IndexMerger merger, IndexMerger::open(schema, std::move(inputs)));
  const Segment segment = target.new_segment();
  VL_TRY_ASSIGN(SegmentSerializer serializer, SegmentSerializer::for_segment(segment));
  VL_TRY_ASSIGN(const uint32_t num_docs, merger.write(std::move(serializer)));
  return segment.with_max_doc(num_docs);
}

// A failed read yields an empty string, but the expectation has already failed the test, so two
// empty results cannot pass as equal unnoticed.
std::string file_bytes(const Segment& segment, SegmentComponent component) {
  Result<FileSlice> file = segment.open_read(component);
  EXPECT_OK(file);
  return file.ok() ? std::string(file->as_str()) : std::string();
}

// One entry per document, independent of where block borders fall, so stores with different block
// layouts can be compared. A read error fails the test and ends the list early.
std::vector<std::string> stored_bytes(const StoreReader& store) {
  std::vector<std::string> out;
  StoreDocIterator it = store.iter();
  while (true) {
    Result<bool> more = it.advance();
    EXPECT_OK(more);
    if (!more.ok() || !*more) break;
    out.emplace_back(it.bytes().as_str());
  }
  return out;
}

Result<StoreReader> open_store(const Segment& segment) {
  VL_TRY_ASSIGN(const FileSlice file, segment.open_read(SegmentComponent::kStore));
  return StoreReader::open(file, 0);
}

// The block size applies to inputs and output alike; only the compressors can differ between them.
struct MergeCase {
  const char* name;
  std::vector<size_t> segment_sizes;
  DocstoreCompression input_compression;
  DocstoreCompression output_compression;
  size_t block_size;
  bool expect_stacked;  // every input store's blocks reappear unchanged
};

class IndexMergerTest : public ::testing::TestWithParam<MergeCase> {};

// The oracle: one segment written from all documents at once. Postings, positions, term
// dictionaries and field norms must come out byte for byte the same; stored documents and
// fast values the same document by document.
TEST_P(IndexMergerTest, MergedSegmentEqualsSegmentBuiltFromAllDocuments) {
  const MergeCase& c = GetParam();
  const MergeSchema s = merge_schema();
  size_t total = 0;
  for (size_t n : c.segment_sizes)
    total += n;
  const std::vector<VorlaneDocument> docs = make_documents(s, total, 17);

  // Inputs and output live in separate indexes because compression is an index setting, and a case
  // may need a different one on each side.
  const Index inputs_index = make_index(s.schema, c.input_compression, c.block_size);
  std::vector<Segment> inputs;
  size_t input_blocks = 0;
  size_t start = 0;
  for (size_t n : c.segment_sizes) {
    ASSERT_OK_AND_ASSIGN(
        Segment segment,
        write_segment(inputs_index, std::span<const VorlaneDocument>(docs).subspan(start, n)));
    ASSERT_OK_AND_ASSIGN(const StoreReader store, open_store(segment));
    ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> checkpoints, store.block_checkpoints());
    input_blocks += checkpoints.size();
    inputs.push_back(std::move(segment));
    // Slices are adjacent and cover the whole list: sizes 3, 50, 1 and 20 start at 0, 3, 53 and
    // 54, for a total of 74.
    start += n;
  }

  const Index output_index = make_index(s.schema, c.output_compression, c.block_size);
  ASSERT_OK_AND_ASSIGN(const Segment reference, write_segment(output_index, docs));
  ASSERT_OK_AND_ASSIGN(const Segment merged, merge(output_index, s.schema, inputs));
  ASSERT_EQ(merged.meta().max_doc(), total);

  // The store and the fast fields are left out here. Stacked blocks keep the borders they had in
  // the inputs, so a correct merged store need not match the reference byte for byte.
  for (const SegmentComponent component :
       {SegmentComponent::kTerms, SegmentComponent::kPostings, SegmentComponent::kPositions,
        SegmentComponent::kFieldNorms}) {
    SCOPED_TRACE(merged.relative_path(component));
    EXPECT_TRUE(file_bytes(merged, component) == file_bytes(reference, component));
  }

  ASSERT_OK_AND_ASSIGN(const StoreReader merged_store, open_store(merged));
  ASSERT_OK_AND_ASSIGN(const StoreReader reference_store, open_store(reference));
  EXPECT_EQ(merged_store.num_docs(), total);
  EXPECT_EQ(stored_bytes(merged_store), stored_bytes(reference_store));
  ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> merged_blocks,
                       merged_store.block_checkpoints());
  // Stacking carries blocks over whole, so their number is the sum over the inputs. A false flag
  // makes no claim about the count.
  if (c.expect_stacked) {
    EXPECT_EQ(merged_blocks.size(), input_blocks);
  }

  ASSERT_OK_AND_ASSIGN(const FileSlice merged_fast,
                       merged.open_read(SegmentComponent::kFastFields));
  ASSERT_OK_AND_ASSIGN(const FastFieldReaders fast, FastFieldReaders::open(merged_fast));
  ASSERT_OK_AND_ASSIGN(const Column<uint64_t> ids, fast.u64("id"));
  ASSERT_OK_AND_ASSIGN(const Column<int64_t> deltas, fast.i64("delta"));
  ASSERT_OK_AND_ASSIGN(const Column<double> scores, fast.f64("score"));
  for (DocId doc = 0; doc < total; ++doc) {
    SCOPED_TRACE(doc);
    // Document order is kept: the id field counts up across the inputs.
    EXPECT_EQ(ids.first(doc), std::optional<uint64_t>(1000 + doc));
    // Stays empty when the document has no delta, so the comparison below also demands that the
    // merged column reports no value rather than a zero.
    std::optional<int64_t> delta;
    std::optional<double> score;
    for (const FieldValue& fv : docs[doc].field_values()) {
      if (fv.field == s.delta) delta = *fv.value.as_i64();
      if (fv.field == s.score) score = *fv.value.as_f64();
    }
    EXPECT_EQ(deltas.first(doc), delta);
    EXPECT_EQ(scores.first(doc), score);
  }
}

// In "long_postings" the word "common" occurs in all 440 documents: three full blocks of 128 and
// 56 left over. The first input alone ends 22 documents into its second block, so input blocks
// cannot simply be joined end to end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexMergerTest,
    ::testing::Values(
        MergeCase{
            "single", {40}, DocstoreCompression::kLz4, DocstoreCompression::kLz4, 16384, false},
        // Small stores (fewer than 6 blocks) are re-added document by document.
        MergeCase{"small",
                  {3, 50, 1, 20},
                  DocstoreCompression::kLz4,
                  DocstoreCompression::kLz4,
                  16384,
                  false},
        // Postings longer than one block of 128 documents, across segment borders.
        MergeCase{"long_postings",
                  {150, 200, 90},
                  DocstoreCompression::kNone,
                  DocstoreCompression::kNone,
                  16384,
                  false},
        // Tiny blocks: every store has many blocks and is stacked.
        MergeCase{"stacked",
                  {60, 80, 70},
                  DocstoreCompression::kLz4,
                  DocstoreCompression::kLz4,
                  200,
                  true},
        // Different compressors never stack; documents are copied one by one.
        MergeCase{"different_compressors",
                  {60, 80},
                  DocstoreCompression::kLz4,
                  DocstoreCompression::kNone,
                  200,
                  false}),
    [](const ::testing::TestParamInfo<MergeCase>& param_info) {
      // The name becomes part of the test name, so it must be unique and hold only letters, digits
      // and underscores.
      return std::string(param_info.param.name);
    });

TEST(MergeSegmentsTest, WritesOneSegmentOrNothingForEmptyInputs) {
  const MergeSchema s = merge_schema();
  const Index index = make_index(s.schema, DocstoreCompression::kLz4, 16384);
  const std::vector<VorlaneDocument> docs = make_documents(s, 30, 5);
  std::vector<Segment> inputs;
  // The step must divide the number of documents, since subspan(start, 10) needs ten documents
  // left; here the slices start at 0, 10 and 20.
  for (size_t start = 0; start < docs.size(); start += 10) {
    ASSERT_OK_AND_ASSIGN(
        Segment segment,
        write_segment(index, std::span<const VorlaneDocument>(docs).subspan(start, 10)));
    inputs.push_back(std::move(segment));
  }
  ASSERT_OK_AND_ASSIGN(const std::optional<SegmentMeta> meta, merge_segments(index, inputs));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->max_doc(), 30u);
  for (const Segment& input : inputs)
    EXPECT_NE(meta->id(), input.id());
  ASSERT_OK_AND_ASSIGN(const std::vector<VorlaneDocument> stored,
                       testing::read_stored_documents(Segment(index, *meta)));
  ASSERT_OK_AND_ASSIGN(const std::vector<VorlaneDocument> expected,
                       testing::read_stored_documents(inputs[0]));
  ASSERT_EQ(stored.size(), 30u);
  // The first ten merged documents must be those of the first input, in the same order.
  EXPECT_EQ(std::vector<VorlaneDocument>(stored.begin(), stored.begin() + 10), expected);

  // No files were written for these two, so the merge has to succeed on their zero counts alone.
  // Having nothing to write is reported as an empty optional, not as an error.
  const Segment empty_a(index, index.new_segment_meta(SegmentId::generate_random(), 0));
  const Segment empty_b(index, index.new_segment_meta(SegmentId::generate_random(), 0));
  ASSERT_OK_AND_ASSIGN(const std::optional<SegmentMeta> none,
                       merge_segments(index, {empty_a, empty_b}));
  EXPECT_FALSE(none.has_value());
}

TEST(IndexMergerLimitTest, TooManyDocumentsAreRefusedBeforeReadingAnything) {
  const MergeSchema s = merge_schema();
  const Index index = make_index(s.schema, DocstoreCompression::kLz4, 16384);
  std::vector<Segment> inputs;
  for (int i = 0; i < 2; ++i) {
    // Two times 2^30 is 2147483648, so a total equal to the limit is already refused. These
    // segments have no files, so getting this message shows that the sum is checked before a file
    // is opened.
    inputs.emplace_back(index, index.new_segment_meta(SegmentId::generate_random(), 1u << 30));
  }
  EXPECT_THAT(IndexMerger::open(s.schema, inputs),
              IsErrorWith("The segment resulting from this merge would have 2147483648 "
                          "docs,which exceeds the limit 2147483648."));
}

TEST(IndexMergerLimitTest, MissingOrDamagedInputFilesAreErrors) {
  const MergeSchema s = merge_schema();
  const Index index = make_index(s.schema, DocstoreCompression::kLz4, 16384);
  // A meta without files behind it.
  const Segment missing(index, index.new_segment_meta(SegmentId::generate_random(), 10));
  EXPECT_FALSE(IndexMerger::open(s.schema, {missing}).ok());
  // A meta that promises more documents than the store holds.
  ASSERT_OK_AND_ASSIGN(const Segment written, write_segment(index, make_documents(s, 5, 3)));
  // Reusing the id makes this segment open the files of `written`, which hold five documents,
  // under a meta that claims six.
  const Segment lying(index, index.new_segment_meta(written.id(), 6));
  EXPECT_THAT(IndexMerger::open(s.schema, {lying}), IsErrorWith("Data corrupted"));
}

// Damage that the readers only notice while streaming (keys out of order, postings that
// repeat a document) must end a merge with an error; the merged writer would abort on it.
TEST(IndexMergerLimitTest, DamagedTermsOrPostingsEndTheMergeWithAnError) {
  SchemaBuilder builder;
  const Field tag = builder.add_text_field("tag", keyword_text() | stored_text());
  const Schema schema = std::move(builder).build();
  // Makes one document per tag, so a tag's place in the list is its document id.
  const auto documents = [&](std::initializer_list<const char*> tags) {
    std::vector<VorlaneDocument> docs;
    for (const char* text : tags) {
      docs.emplace_back();
      docs.back().add_text(tag, text);
    }
    return docs;
  };
  // Both byte strings of a case have the same length, so the swap moves no other byte and stored
  // offsets still hold. In the postings case 0x80 encodes 0 and 0x82 encodes 2, the high bit
  // marking a number's last byte.
  const struct {
    const char* name;
    std::vector<VorlaneDocument> docs;
    SegmentComponent component;
    std::string sound, damaged;  // bytes found once in the file, and what replaces them
  } cases[] = {
      // The FST stores the root's inputs last first; reversed they fall.
      {"terms out of order", documents({"\x01", "\x02", "\x03"}), SegmentComponent::kTerms,
       "\x03\x02\x01", "\x01\x02\x03"},
      // The postings of "\x01" are the vint deltas 0 and 2; a second 0 repeats document 0.
      {"postings repeat a document", documents({"\x01", "\x02", "\x01"}),
       SegmentComponent::kPostings, "\x80\x82", "\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Index index = make_index(schema, DocstoreCompression::kLz4, 16384);
    ASSERT_OK_AND_ASSIGN(const Segment damaged, write_segment(index, c.docs));
    // Shares the term "\x02" with the damaged segment, so the merge has to combine the two
    // dictionaries, not just copy one after the other.
    ASSERT_OK_AND_ASSIGN(const Segment sound, write_segment(index, documents({"\x02", "z"})));
    const std::string path = damaged.relative_path(c.component);
    ASSERT_OK_AND_ASSIGN(const Bytes file, index.directory().atomic_read(path));
    std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find(c.sound);
    ASSERT_NE(at, std::string::npos);
    // The pattern must occur exactly once, or the swap might hit unrelated bytes and the case
    // would test something else. Searching from at + 1 also finds an overlapping match.
    ASSERT_EQ(bytes.find(c.sound, at + 1), std::string::npos);
    bytes.replace(at, c.sound.size(), c.damaged);
    ASSERT_OK(index.directory().atomic_write(path, as_bytes(bytes)));
    // The files are opened again inside merge(), so the damage is seen through the old segment
    // handle. The helper passes on errors from both opening and writing, so this does not tell
    // which step noticed.
    EXPECT_THAT(merge(index, schema, {sound, damaged}), IsErrorWith("Data corrupted"));
  }
}

}  // namespace
}  // namespace vorlane
