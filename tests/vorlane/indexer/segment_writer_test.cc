/*
 * Writes segments with SegmentWriter and reads them back to see that nothing was lost or changed.
 * The round-trip tests generate random documents while an Oracle records what each must leave
 * behind, and then compare postings, norms, fast values and stored documents with it; the smaller
 * ones use hand-made documents to pin down positions, length limits and error messages, and one
 * test compares the reported memory with the real allocation. Document ids follow the order of
 * adding, and a segment is read back only after `finalize`, through a handle that carries the
 * document count.
 */
#include "vorlane/indexer/segment_writer.h"

#include <map>
#include <random>
#include <sstream>
#include <unordered_map>

#include <spdlog/sinks/ostream_sink.h>

#include "vorlane/core/log.h"
#include "vorlane/directory/mmap_directory.h"
#include "vorlane/fieldnorm/fieldnorm_format.h"
#include "vorlane/indexer/memory_usage.h"
#include "vorlane/indexer/segment_reading.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing::open_segment_files;
using testing::SegmentFiles;

// The fields of the round-trip schema, one per kind of postings and value.
struct RoundTripSchema {
  Schema schema;
  Field body;   // full text: positions, field norms, stored; several values per document
  Field title;  // text with term frequencies, no field norms, not stored
  Field tag;    // keyword: one token per value, basic postings, stored
  Field id;     // u64: indexed with field norms, fast, stored
  Field delta;  // i64: indexed, fast, missing from some documents
  Field score;  // f64: fast and stored, not indexed
  Field time;   // date: indexed, fast, stored
  Field flag;   // bool: indexed
};

RoundTripSchema round_trip_schema() {
  RoundTripSchema s;
  SchemaBuilder builder;
  s.body = builder.add_text_field("body", full_text() | stored_text());
  s.title = builder.add_text_field(
      "title", TextOptions().set_indexing(TextFieldIndexing{IndexRecordOption::kFreq, false}));
  s.tag = builder.add_text_field("tag", keyword_text() | stored_text());
  s.id = builder.add_u64_field(
      "id", NumericOptions{.indexed = true, .fieldnorms = true, .fast = true, .stored = true});
  s.delta = builder.add_i64_field("delta", NumericOptions{.indexed = true, .fast = true});
  s.score = builder.add_f64_field("score", NumericOptions{.fast = true, .stored = true});
  s.time =
      builder.add_date_field("time", DateOptions{.indexed = true, .fast = true, .stored = true});
  s.flag = builder.add_bool_field("flag", NumericOptions{.indexed = true});
  // `build` consumes the builder, so it comes after the last field.
  s.schema = std::move(builder).build();
  return s;
}

// The documents of one term in increasing order, each with its positions (position 0 for
// non-text values).
struct TermPostings {
  std::vector<DocId> docs;
  std::vector<uint32_t> starts;  // of each document's positions
  std::vector<uint32_t> positions;

  // Expects documents in non-decreasing order. add(3, 0), add(3, 5), add(7, 2) gives docs {3, 7},
  // starts {0, 2} and positions {0, 5, 2}, so positions_of(0) is {0, 5}. A repeated document adds
  // a position but no new entry, which makes the number of positions the term frequency.
  void add(DocId doc, uint32_t position) {
    if (docs.empty() || docs.back() != doc) {
      docs.push_back(doc);
      starts.push_back(uint32_t(positions.size()));
    }
    positions.push_back(position);
  }
  std::vector<uint32_t> positions_of(size_t i) const {
    // The last document has no following start, so its positions run to the end of the vector.
    const uint32_t end = i + 1 < starts.size() ? starts[i + 1] : uint32_t(positions.size());
    return {positions.begin() + starts[i], positions.begin() + end};
  }
};

// What the segment must hold, built alongside the documents.
struct Oracle {
  // field -> dictionary key -> postings
  std::map<uint32_t, std::unordered_map<std::string, TermPostings>> postings;
  std::map<uint32_t, std::vector<uint32_t>> fieldnorms;  // per document, for normed fields
  // Filled for text fields; a field without an entry is expected to report 0 tokens.
  std::map<uint32_t, uint64_t> total_tokens;
  // Grows by one per document, so its size is also the next document id.
  std::vector<uint64_t> ids;
  std::vector<std::optional<int64_t>> deltas;
  std::vector<double> scores;
  std::vector<std::optional<DateTime>> times;
  std::vector<VorlaneDocument> stored;
};

// The value bytes without the field, since each field has a dictionary of its own.
std::string key_of(const Term& term) {
  return std::string(as_string_view(term.serialized_value_bytes()));
}

// Generates documents and records what each should leave in the segment. Words are
// lower-case ASCII separated by spaces or commas, so the default analyzer keeps them as
// they are and numbers them from 0.
class DocumentGenerator {
 public:
  // A `lean` generator fills only body (one value), id, score and flag.
  DocumentGenerator(const RoundTripSchema& s, uint32_t seed, size_t max_words, bool lean)
      : s_(s), rng_(seed), max_words_(max_words), lean_(lean) {
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      const int len = 1 + int(rng_() % 8);
      for (int c = 0; c < len; ++c)
        word.push_back(char('a' + rng_() % 26));
      // "every" is placed on purpose below, so a randomly spelled one is replaced. Repeated words
      // in the list do no harm, as postings are keyed by the word itself.
      vocabulary_.push_back(word == "every" ? "everyone" : word);
    }
    for (const uint32_t field :
         {s.body.field_id(), s.tag.field_id(), s.id.field_id(), s.time.field_id()}) {
      // Creates an empty entry, so the field is visited by `check_segment`. Time is listed
      // although it has no norms: there the check is that no reader exists.
      oracle_.fieldnorms[field];
    }
  }

  // Records the expectations for the document it returns, so the caller must add the documents to
  // the writer in the order of the calls, without skipping one. Every per-document vector gets one
  // element in each call, also for a field the document lacks, or later entries would belong to
  // the wrong id.
  VorlaneDocument next() {
    const DocId doc = DocId(oracle_.ids.size());
    VorlaneDocument d;
    // Body: one to three values; the first starts with "every", a term of every document.
    const int body_values = lean_ ? 1 : 1 + int(rng_() % 3);
    uint32_t end_position = 0;
    uint32_t body_tokens = 0;
    // With three words in the first value and two in the second, the first takes positions 0 to 2,
    // `end_position` becomes 4, and the second takes 4 and 5. The gap counts in no total:
    // `body_tokens` is 5.
    for (int v = 0; v < body_values; ++v) {
      std::vector<std::string> words;
      if (v == 0) words.push_back("every");
      // `n` can be 0, which makes a later value the empty text. It has no tokens but still moves
      // the next value on by one position.
      const size_t n = rng_() % (max_words_ + 1);
      for (size_t i = 0; i < n; ++i)
        words.push_back(word());
      std::string text;
      for (size_t i = 0; i < words.size(); ++i) {
        // Both separators split words alike, so the choice changes the stored text but not the
        // positions.
        if (i > 0) text += rng_() % 4 == 0 ? ", " : " ";
        text += words[i];
        add_posting(s_.body, Term::from_field_text(s_.body, words[i]), doc,
                    end_position + uint32_t(i));
      }
      d.add_text(s_.body, text);
      // The next value starts one position after this one's last token.
      end_position += uint32_t(words.size()) + 1;
      body_tokens += uint32_t(words.size());
    }
    oracle_.fieldnorms[s_.body.field_id()].push_back(body_tokens);
    oracle_.total_tokens[s_.body.field_id()] += body_tokens;

    if (!lean_ && rng_() % 3 != 0) {
      std::string text = "every";
      add_posting(s_.title, Term::from_field_text(s_.title, "every"), doc, 0);
      const size_t n = rng_() % (max_words_ + 1);
      for (size_t i = 0; i < n; ++i) {
        // Extra "every" tokens give one document several occurrences of a term, so frequencies
        // above 1 are tested.
        const std::string w = rng_() % 3 == 0 ? "every" : word();
        text += " " + w;
        add_posting(s_.title, Term::from_field_text(s_.title, w), doc, uint32_t(i + 1));
      }
      d.add_text(s_.title, text);
      oracle_.total_tokens[s_.title.field_id()] += n + 1;
    }

    const int tags = lean_ ? 0 : int(rng_() % 3);
    // Two tags of one document can be equal. TermPostings then keeps one document entry, while
    // norm and token total count both.
    for (int t = 0; t < tags; ++t) {
      const std::string tag = "Tag " + std::to_string(rng_() % 5);  // raw: kept whole
      d.add_text(s_.tag, tag);
      add_posting(s_.tag, Term::from_field_text(s_.tag, tag), doc, 0);
    }
    oracle_.fieldnorms[s_.tag.field_id()].push_back(uint32_t(tags));
    oracle_.total_tokens[s_.tag.field_id()] += uint32_t(tags);

    // Steps of 7919 with up to 6 added keep the ids unique and increasing, so each id term has
    // exactly one document.
    const uint64_t id = uint64_t(doc) * 7919 + (rng_() % 7);
    d.add_u64(s_.id, id);
    add_posting(s_.id, Term::from_field_u64(s_.id, id), doc, 0);
    oracle_.fieldnorms[s_.id.field_id()].push_back(1);
    oracle_.ids.push_back(id);

    if (!lean_ && rng_() % 4 != 0) {
      // From -1000 to 1000, so the sign has to survive in terms and column.
      const int64_t delta = int64_t(rng_() % 2001) - 1000;
      d.add_i64(s_.delta, delta);
      add_posting(s_.delta, Term::from_field_i64(s_.delta, delta), doc, 0);
      oracle_.deltas.push_back(delta);
    } else {
      oracle_.deltas.push_back(std::nullopt);
    }

    const double score = double(rng_() % 100000) / 7.0 - 5000.0;
    d.add_f64(s_.score, score);
    oracle_.scores.push_back(score);

    oracle_.fieldnorms[s_.time.field_id()].push_back(0);  // date fields here keep no norms
    if (!lean_) {
      // Microseconds survive the store; terms and fast values keep whole seconds.
      const int64_t micros = 1'600'000'000'000'000 + int64_t(rng_() % 1'000'000'000'000);
      const DateTime time = DateTime::from_timestamp_micros(micros);
      d.add_date(s_.time, time);
      add_posting(s_.time, Term::from_field_date(s_.time, time), doc, 0);
      oracle_.times.push_back(time.truncate(DateTimePrecision::kSeconds));
    } else {
      oracle_.times.push_back(std::nullopt);
    }

    const bool flag = rng_() % 2 == 0;
    d.add_bool(s_.flag, flag);
    add_posting(s_.flag, Term::from_field_bool(s_.flag, flag), doc, 0);

    // Walks the finished document, so the stored fields keep the order and the repeats of the
    // original.
    VorlaneDocument stored;
    for (const FieldValue& pair : d) {
      if (s_.schema.get_field_entry(pair.field).is_stored()) {
        stored.add_field_value(pair.field, pair.value);
      }
    }
    oracle_.stored.push_back(std::move(stored));
    return d;
  }

  const Oracle& oracle() const { return oracle_; }

 private:
  std::string word() {
    // Skewed towards the first words, so some terms are in many documents.
    const size_t a = rng_() % vocabulary_.size();
    const size_t b = rng_() % vocabulary_.size();
    // The product leans towards 0: with 3000 words, a = b = 300 gives index 30, and a = b = 1500
    // gives 750. The largest draw, 2999 for both, gives 2998, so the index stays in range.
    return vocabulary_[a * b / vocabulary_.size()];
  }

  void add_posting(Field field, const Term& term, DocId doc, uint32_t position) {
    oracle_.postings[field.field_id()][key_of(term)].add(doc, position);
  }

  // Held by reference: the schema has to outlive the generator.
  const RoundTripSchema& s_;
  std::mt19937 rng_;
  size_t max_words_;
  bool lean_;
  std::vector<std::string> vocabulary_;
  Oracle oracle_;
};

// Walks the term dictionary and the sorted oracle in step, and for each term walks its postings
// and the expected documents in step. Comparing the number of terms beforehand and the end of both
// streams afterwards catches extra entries as well as missing ones.
void check_postings(const SegmentFiles& files, const Schema& schema, Field field,
                    const Oracle& oracle) {
  SCOPED_TRACE("field " + schema.get_field_name(field));
  const FieldEntry& entry = schema.get_field_entry(field);
  // The option is dereferenced unchecked, so the field must be an indexed one.
  const IndexRecordOption option = *entry.index_record_option();
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader reader, files.inverted_index(field, schema));
  std::vector<std::pair<std::string_view, const TermPostings*>> terms;
  // A lean generator leaves title, tag, delta and time without postings; their dictionaries must
  // then be empty.
  if (const auto found = oracle.postings.find(field.field_id()); found != oracle.postings.end()) {
    for (const auto& [key, postings] : found->second)
      terms.emplace_back(key, &postings);
  }
  // The oracle's map is unordered, while the stream yields keys in byte order. Keys are distinct,
  // so the pointers in the pairs do not influence the order.
  std::sort(terms.begin(), terms.end());
  const auto tokens = oracle.total_tokens.find(field.field_id());
  EXPECT_EQ(reader.total_num_tokens(), tokens == oracle.total_tokens.end() ? 0 : tokens->second);
  ASSERT_EQ(reader.terms().num_terms(), terms.size());

  TermStreamer stream = reader.terms().stream();
  std::vector<uint32_t> positions;
  for (const auto& [key, expected] : terms) {
    ASSERT_TRUE(stream.advance()) << "missing term " << key;
    ASSERT_EQ(as_string_view(stream.key()), key);
    const TermInfo info = stream.value();
    ASSERT_EQ(info.doc_freq, expected->docs.size()) << key;
    ASSERT_OK_AND_ASSIGN(SegmentPostings postings,
                         reader.read_postings_from_terminfo(info, option));
    for (size_t i = 0; i < expected->docs.size(); ++i) {
      const DocId doc = expected->docs[i];
      ASSERT_EQ(postings.doc(), doc) << key;
      const std::vector<uint32_t> expected_positions = expected->positions_of(i);
      // Checked as far as the field's option records: for a basic field the document list is all
      // there is.
      if (has_freq(option)) {
        ASSERT_EQ(postings.term_freq(), expected_positions.size()) << key << " doc " << doc;
      }
      if (has_positions(option)) {
        positions.clear();
        ASSERT_OK(postings.positions(positions));
        ASSERT_EQ(positions, expected_positions) << key << " doc " << doc;
      }
      postings.advance();
    }
    EXPECT_EQ(postings.doc(), kEndOfDocs) << key;
    // The loop does not look at the result of `advance`, so a read error is asked for after the
    // walk.
    ASSERT_FALSE(postings.error().has_value()) << postings.error()->to_string();
  }
  EXPECT_FALSE(stream.advance());
  // The end of the stream and a failure both show as false, so the status tells them apart.
  EXPECT_OK(stream.status());
}

void check_segment(const Segment& segment, const RoundTripSchema& s, const Oracle& oracle) {
  const uint32_t max_doc = uint32_t(oracle.ids.size());
  ASSERT_OK_AND_ASSIGN(const SegmentFiles files, open_segment_files(segment));

  for (const Field field : {s.body, s.title, s.tag, s.id, s.delta, s.time, s.flag}) {
    // A failed ASSERT leaves `check_postings` alone, so the other fields are still checked.
    check_postings(files, s.schema, field, oracle);
  }
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader score_index,
                       files.inverted_index(s.score, s.schema));
  EXPECT_EQ(score_index.terms().num_terms(), 0u) << "a field that is not indexed has no terms";

  for (const auto& [field_id, counts] : oracle.fieldnorms) {
    SCOPED_TRACE("field norms of " + s.schema.get_field_name(Field(field_id)));
    const std::optional<FieldNormReader> reader = files.fieldnorms.get_field(Field(field_id));
    // Time ends up here: its recorded zeros are not compared.
    if (!s.schema.get_field_entry(Field(field_id)).has_fieldnorms()) {
      EXPECT_FALSE(reader.has_value());
      continue;
    }
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(reader->num_docs(), max_doc);
    for (DocId doc = 0; doc < max_doc; ++doc) {
      // Both sides are encoded ids, so the comparison does not depend on an id decoding to the
      // exact count.
      ASSERT_EQ(reader->fieldnorm_id(doc), fieldnorm_to_id(counts[doc])) << "doc " << doc;
    }
  }
  // Title has no entry in the oracle's norms, so the loop has not covered it.
  EXPECT_FALSE(files.fieldnorms.get_field(s.title).has_value());

  ASSERT_EQ(files.fast->num_docs(), max_doc);
  ASSERT_OK_AND_ASSIGN(const auto ids, files.fast->open_column<uint64_t>("id"));
  ASSERT_OK_AND_ASSIGN(const auto deltas, files.fast->open_column<int64_t>("delta"));
  ASSERT_OK_AND_ASSIGN(const auto scores, files.fast->open_column<double>("score"));
  ASSERT_OK_AND_ASSIGN(const auto times, files.fast->open_column<DateTime>("time"));
  // A column has to exist even when no document has a value, as for delta and time in the lean
  // case.
  ASSERT_TRUE(ids && deltas && scores && times);
  for (DocId doc = 0; doc < max_doc; ++doc) {
    ASSERT_EQ(ids->first(doc), oracle.ids[doc]) << doc;
    // Both sides are optional here, so a document without delta must read back as empty and not as
    // 0.
    ASSERT_EQ(deltas->first(doc), oracle.deltas[doc]) << doc;
    ASSERT_EQ(scores->first(doc), oracle.scores[doc]) << doc;
    ASSERT_EQ(times->first(doc), oracle.times[doc]) << doc;
  }

  ASSERT_EQ(files.store->num_docs(), max_doc);
  for (DocId doc = 0; doc < max_doc; ++doc) {
    ASSERT_OK_AND_ASSIGN(const OwnedBytes bytes, files.store->get_document_bytes(doc));
    ASSERT_OK_AND_ASSIGN(const VorlaneDocument stored, deserialize_document(bytes.span()));
    ASSERT_EQ(stored, oracle.stored[doc]) << "stored document " << doc;
  }
}

struct RoundTripCase {
  // Also seeds the generator, so each size has its own reproducible documents.
  uint32_t num_docs;
  size_t max_words;  // per text value
  bool lean = false;
};

class SegmentRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SegmentRoundTripTest, EveryPostingNormFastValueAndStoredDocumentReadsBack) {
  const RoundTripCase& c = GetParam();
  const RoundTripSchema s = round_trip_schema();
  const Index index = Index::create_in_ram(s.schema);
  const Segment segment = index.new_segment();
  DocumentGenerator generator(s, c.num_docs, c.max_words, c.lean);

  ASSERT_OK_AND_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(16'000'000, segment));
  for (uint32_t doc = 0; doc < c.num_docs; ++doc) {
    // Opstamps start at 100 so that they differ from the document ids; `finalize` has to return
    // them in document order.
    ASSERT_OK(writer.add_document(AddOperation{100 + doc, generator.next()}));
  }
  ASSERT_EQ(writer.max_doc(), c.num_docs);
  ASSERT_OK_AND_ASSIGN(const std::vector<Opstamp> opstamps, std::move(writer).finalize());
  ASSERT_EQ(opstamps.size(), c.num_docs);
  for (uint32_t doc = 0; doc < c.num_docs; ++doc) {
    ASSERT_EQ(opstamps[doc], 100 + doc);
  }
  // `segment` was created before its size was known; the handle passed on carries the count.
  check_segment(segment.with_max_doc(c.num_docs), s, generator.oracle());
}

// 127, 128 and 129 documents put the term of every document at the edge of a full postings
// block; the large segment has terms with many blocks and a store with many blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, SegmentRoundTripTest,
                         ::testing::Values(RoundTripCase{1, 8}, RoundTripCase{127, 8},
                                           RoundTripCase{128, 8}, RoundTripCase{129, 8},
                                           RoundTripCase{100'000, 3, true}),
                         [](const auto& param_info) {
                           // The size is the test's name suffix, which must be unique within the
                           // suite.
                           return std::to_string(param_info.param.num_docs);
                         });

// A schema with one full-text field, and one whose analyzer keeps long tokens.
struct TextSchema {
  Schema schema;
  Field body;
  Field words;
  Field id;
};

TextSchema text_schema() {
  TextSchema t;
  SchemaBuilder builder;
  // No field is stored, so the store records of this schema are empty.
  t.body = builder.add_text_field("body", full_text());
  t.words = builder.add_text_field("words", TextOptions().set_indexing(TextFieldIndexing{
                                                IndexRecordOption::kPosition, true, "whitespace"}));
  t.id = builder.add_u64_field("id", NumericOptions{.indexed = true, .fieldnorms = true});
  t.schema = std::move(builder).build();
  return t;
}

// Writes `docs` as one segment and opens its files.
Result<SegmentFiles> write_segment(const Index& index, std::vector<VorlaneDocument> docs) {
  const Segment segment = index.new_segment();
  VL_TRY_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(16'000'000, segment));
  for (VorlaneDocument& doc : docs) {
    VL_TRY(writer.add_document(AddOperation{0, std::move(doc)}));
  }
  VL_TRY(std::move(writer).finalize());
  // The elements were moved from, but the vector still has its size.
  return open_segment_files(segment.with_max_doc(uint32_t(docs.size())));
}

// The positions of `text` in `doc`, read back from the segment.
std::vector<uint32_t> positions_of(const SegmentFiles& files, const Schema& schema, Field field,
                                   std::string_view text, DocId doc) {
  // Gives an empty list for a failed read, an absent term and a document without the term.
  // Failures are reported with EXPECT, because ASSERT can be used only in functions returning
  // void.
  auto reader = files.inverted_index(field, schema);
  EXPECT_OK(reader);
  if (!reader.ok()) return {};
  auto postings =
      reader->read_postings(Term::from_field_text(field, text), IndexRecordOption::kPosition);
  EXPECT_OK(postings);
  if (!postings.ok() || !postings->has_value()) return {};
  std::vector<uint32_t> positions;
  // `seek` stops at the first document not before the target, so landing elsewhere means `doc`
  // lacks the term.
  if ((*postings)->seek(doc) == doc) {
    EXPECT_OK((*postings)->positions(positions));
  }
  return positions;
}

TEST(SegmentWriterTest, SecondValueOfATextFieldContinuesAfterAGapAndAddsToTheNorm) {
  const TextSchema t = text_schema();
  const Index index = Index::create_in_ram(t.schema);
  // Takes id 0, so the document under test is not the first, and its positions must not continue
  // from the one before.
  VorlaneDocument first;
  first.add_text(t.body, "nothing here");
  VorlaneDocument doc;
  doc.add_text(t.body, "alpha beta gamma");
  doc.add_u64(t.id, 5);
  // Comes after a value of another field, which must not reset the positions of body.
  doc.add_text(t.body, "delta alpha");
  ASSERT_OK_AND_ASSIGN(const SegmentFiles files, write_segment(index, {first, doc}));

  // "gamma" ends the first value at 2; position 3 is the gap.
  EXPECT_THAT(positions_of(files, t.schema, t.body, "alpha", 1), ::testing::ElementsAre(0, 5));
  EXPECT_THAT(positions_of(files, t.schema, t.body, "gamma", 1), ::testing::ElementsAre(2));
  EXPECT_THAT(positions_of(files, t.schema, t.body, "delta", 1), ::testing::ElementsAre(4));
  const std::optional<FieldNormReader> norms = files.fieldnorms.get_field(t.body);
  ASSERT_TRUE(norms.has_value());
  EXPECT_EQ(norms->fieldnorm(0), 2u);
  EXPECT_EQ(norms->fieldnorm(1), 5u) << "both values' tokens";
  const std::optional<FieldNormReader> id_norms = files.fieldnorms.get_field(t.id);
  ASSERT_TRUE(id_norms.has_value());
  EXPECT_EQ(id_norms->fieldnorm(0), 0u) << "a document without the field";
  EXPECT_EQ(id_norms->fieldnorm(1), 1u);
}

TEST(SegmentWriterTest, TokenOverTheLengthLimitIsDroppedWithAWarningOthersKeepTheirPositions) {
  std::ostringstream warnings;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(warnings);
  // The message alone, without time or level, so that the text can be compared exactly.
  sink->set_pattern("%v");
  const std::shared_ptr<spdlog::logger> indexer_log = logger("vorlane::indexer");
  indexer_log->sinks().push_back(sink);

  const TextSchema t = text_schema();
  const Index index = Index::create_in_ram(t.schema);
  // One byte over the limit; `kept` below is exactly at it.
  const std::string dropped(65531, 'y');
  const std::string kept(65530, 'z');
  VorlaneDocument doc;
  doc.add_text(t.words, "before " + dropped + " after " + kept);
  auto files = write_segment(index, {doc});
  // The sink writes to the local `warnings`, so it is taken off the logger before ASSERT_OK can
  // leave the test.
  indexer_log->sinks().pop_back();
  ASSERT_OK(files);

  EXPECT_THAT(positions_of(*files, t.schema, t.words, "before", 0), ::testing::ElementsAre(0));
  // The dropped token was number 1 and its position stays unused, hence 2 and 3 for the next
  // tokens.
  EXPECT_THAT(positions_of(*files, t.schema, t.words, "after", 0), ::testing::ElementsAre(2));
  EXPECT_THAT(positions_of(*files, t.schema, t.words, kept, 0), ::testing::ElementsAre(3))
      << "a token of exactly 65530 bytes is kept";
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader reader, files->inverted_index(t.words, t.schema));
  EXPECT_EQ(reader.terms().num_terms(), 3u);
  EXPECT_EQ(reader.total_num_tokens(), 3u);
  // Four words went in, but the dropped one counts neither here nor in the token total.
  EXPECT_EQ(files->fieldnorms.get_field(t.words)->fieldnorm(0), 3u);
  EXPECT_EQ(warnings.str(),
            "A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search for MAX_TOKEN_LEN "
            "in the documentation for more information.\n");
}

TEST(SegmentWriterTest, KeywordOverTheLengthLimitIsStoredWholeAndTheNextOnesStillIndexed) {
  SchemaBuilder builder;
  const Field tag = builder.add_text_field("tag", keyword_text() | stored_text());
  const Schema schema = std::move(builder).build();
  const Index index = Index::create_in_ram(schema);
  // A keyword's one token is its whole value; the long one passes through the stream's
  // token buffer between two short ones.
  std::vector<VorlaneDocument> docs(4);
  docs[0].add_text(tag, "short");
  docs[1].add_text(tag, std::string(200000, 'k'));
  docs[2].add_text(tag, "short");
  docs[3].add_text(tag, "other");
  auto files = write_segment(index, docs);
  ASSERT_OK(files);

  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader reader, files->inverted_index(tag, schema));
  EXPECT_EQ(reader.terms().num_terms(), 2u);
  ASSERT_OK_AND_ASSIGN(auto postings, reader.read_postings(Term::from_field_text(tag, "short"),
                                                           IndexRecordOption::kBasic));
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->seek(0), 0u);
  // The long value left no posting for document 1, so seeking 1 lands on 2.
  EXPECT_EQ(postings->seek(1), 2u);
  for (DocId id = 0; id < docs.size(); ++id) {
    SCOPED_TRACE(id);
    ASSERT_OK_AND_ASSIGN(const VorlaneDocument back, files->store->get(id));
    // The limit applies to the index; the store returns the 200000 bytes unchanged.
    EXPECT_EQ(back, docs[id]);
  }
}

TEST(SegmentWriterTest, ValueOfTheWrongKindInAnIndexedFieldIsASchemaError) {
  SchemaBuilder builder;
  const Field u = builder.add_u64_field("id", NumericOptions{.indexed = true});
  const Field i = builder.add_i64_field("delta", NumericOptions{.indexed = true});
  const Field f = builder.add_f64_field("ratio", NumericOptions{.indexed = true});
  const Field b = builder.add_bool_field("flag", NumericOptions{.indexed = true});
  const Field d = builder.add_date_field("time", DateOptions{.indexed = true});
  const Field stored_only = builder.add_u64_field("count", NumericOptions{.stored = true});
  const Index index = Index::create_in_ram(std::move(builder).build());

  struct Case {
    Field field;
    OwnedValue value;
    const char* message;
  };
  // The kinds must match exactly: even an int64 3, which would fit, is refused by the u64 field.
  const Case cases[] = {
      {u, OwnedValue("abc"), "Schema error: 'Expected a U64 for field \"id\"'"},
      {u, OwnedValue(int64_t(3)), "Schema error: 'Expected a U64 for field \"id\"'"},
      {i, OwnedValue(uint64_t(3)), "Schema error: 'Expected a I64 for field \"delta\"'"},
      {f, OwnedValue(true), "Schema error: 'Expected a F64 for field \"ratio\"'"},
      {b, OwnedValue(1.0), "Schema error: 'Expected a Bool for field \"flag\"'"},
      {d, OwnedValue(uint64_t(7)), "Schema error: 'Expected a Date for field \"time\"'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new writer for each case, so that a refused document cannot influence the next one.
    ASSERT_OK_AND_ASSIGN(SegmentWriter writer,
                         SegmentWriter::for_segment(16'000'000, index.new_segment()));
    VorlaneDocument doc;
    doc.add_field_value(c.field, c.value);
    const Result<void> added = writer.add_document(AddOperation{0, doc});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().to_string(), c.message);
  }

  ASSERT_OK_AND_ASSIGN(SegmentWriter writer,
                       SegmentWriter::for_segment(16'000'000, index.new_segment()));
  VorlaneDocument doc;
  doc.add_text(stored_only, "not indexed, so not checked");
  EXPECT_OK(writer.add_document(AddOperation{0, doc}));
}

TEST(SegmentWriterTest, UnknownAnalyzerAndTooSmallBudgetFailAtCreation) {
  SchemaBuilder builder;
  builder.add_text_field("body", TextOptions().set_indexing(TextFieldIndexing{
                                     IndexRecordOption::kBasic, true, "no_such_analyzer"}));
  const Index index = Index::create_in_ram(std::move(builder).build());
  // The analyzer is looked up when the writer is created, not at the first document.
  EXPECT_THAT(SegmentWriter::for_segment(16'000'000, index.new_segment()),
              IsErrorWith("Schema error: 'Error getting tokenizer for field: body'"));
  EXPECT_TRUE(index.directory().list_managed_files().empty())
      << "no segment file is created for a writer that cannot work";

  const TextSchema t = text_schema();
  const Index small = Index::create_in_ram(t.schema);
  // 24578 and 24579 are the two sides of the limit for this schema: the first is refused, the
  // second accepted.
  EXPECT_THAT(SegmentWriter::for_segment(24578, small.new_segment()),
              IsErrorWith("per thread memory budget (=24578) is too small. Raise the memory "
                          "budget or lower the number of threads."));
  EXPECT_OK(SegmentWriter::for_segment(24579, small.new_segment()));
}

TEST(SegmentWriterTest, DocumentWithoutFieldsIsCountedAndStoredEmpty) {
  const TextSchema t = text_schema();
  const Index index = Index::create_in_ram(t.schema);
  VorlaneDocument with_body;
  with_body.add_text(t.body, "one two");
  // The filled document sits in the middle, so its norm has to land at index 1 after a 0 for
  // document 0, and one more 0 must follow.
  ASSERT_OK_AND_ASSIGN(const SegmentFiles files,
                       write_segment(index, {VorlaneDocument(), with_body, VorlaneDocument()}));
  EXPECT_EQ(files.store->num_docs(), 3u);
  ASSERT_OK_AND_ASSIGN(const OwnedBytes empty, files.store->get_document_bytes(2));
  EXPECT_EQ(empty.size(), 1u) << "a document without stored fields is the vint 0";
  const std::optional<FieldNormReader> norms = files.fieldnorms.get_field(t.body);
  ASSERT_TRUE(norms.has_value());
  EXPECT_EQ(norms->num_docs(), 3u) << "padded up to max_doc";
  EXPECT_EQ(norms->fieldnorm(1), 2u);
  EXPECT_EQ(norms->fieldnorm(2), 0u);
}

// Documents like imported posts: about thirty words, many of them new to the segment.
VorlaneDocument post_like_document(const TextSchema& t, std::mt19937& rng, uint64_t id) {
  // Words have 2 to 8 random letters. The generator is the caller's, so successive calls give
  // different texts.
  std::string text;
  for (int w = 0; w < 30; ++w) {
    if (w > 0) text += ' ';
    const int len = 2 + int(rng() % 7);
    for (int c = 0; c < len; ++c)
      text.push_back(char('a' + rng() % 26));
  }
  VorlaneDocument doc;
  doc.add_text(t.body, text);
  doc.add_u64(t.id, id);
  return doc;
}

TEST(SegmentWriterMemoryTest, MemUsageTracksRealAllocationUpToTheFlushPoint) {
  if (!testing::allocated_bytes().has_value()) {
    GTEST_SKIP() << "this build cannot count allocated bytes";
  }
  // Files go to disk: a directory in RAM would put the segment's files on the heap and into the
  // measurement.
  testing_support::TempDir temp;
  const TextSchema t = text_schema();
  IndexSettings settings;
  settings.docstore_compress_dedicated_thread = false;  // no other thread allocates
  ASSERT_OK_AND_ASSIGN(auto directory, MmapDirectory::open(temp.path()));
  ASSERT_OK_AND_ASSIGN(const Index index, Index::create(directory, t.schema, settings));
  const Segment segment = index.new_segment();
  std::mt19937 rng(7);

  constexpr size_t kBudget = 16'000'000;
  // Taken after the index exists and right before the writer, so the difference is what the writer
  // holds.
  const size_t baseline = *testing::allocated_bytes();
  ASSERT_OK_AND_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(kBudget, segment));
  size_t largest_gap = 0;
  uint64_t id = 0;
  // Stops at 15'000'000 reported bytes, 1'000'000 short of the budget. That margin covers the
  // 524'288 bytes the estimate is allowed to miss.
  while (writer.mem_usage() < kBudget - 1'000'000) {
    ASSERT_OK(writer.add_document(AddOperation{id, post_like_document(t, rng, id)}));
    ++id;
    const size_t real = *testing::allocated_bytes() - baseline;
    const size_t reported = writer.mem_usage();
    ASSERT_LE(real, kBudget) << "after " << id << " documents";
    // What the estimate leaves out (analyzers, file buffers, term buffers) stays small.
    largest_gap = std::max(largest_gap, real > reported ? real - reported : 0);
    ASSERT_LE(real, reported + 512 * 1024) << "after " << id << " documents";
  }
  // More than 5'000 documents within about 15'000'000 bytes means roughly 3'000 bytes each at
  // most.
  EXPECT_GT(id, 5'000u) << "the budget holds a realistic number of posts";
  std::printf("flushed after %u documents, largest unaccounted gap %zu bytes\n", unsigned(id),
              largest_gap);
  // A writer this close to its budget must still be able to finish the segment.
  ASSERT_OK(std::move(writer).finalize());
}

}  // namespace
}  // namespace vorlane
