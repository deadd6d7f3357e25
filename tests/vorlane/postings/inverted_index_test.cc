/*
 * Writes small segments through InvertedIndexSerializer into memory and reads them back with
 * InvertedIndexReader. SegmentFiles joins the two sides: its three shared buffers are filled by
 * the writers and later opened as composite files. Writing has a fixed order: new_field, then for
 * each term new_term, write_doc for its documents and close_term, then close on the field and at
 * last on the serializer, after which the buffers can be read. The fixture does this for three
 * fields before each of its tests. Other tests assemble incomplete files directly, alter a term's
 * byte ranges or break the order of calls.
 */
#include <map>
#include <memory>

#include "vorlane/postings/inverted_index_reader.h"
#include "vorlane/postings/inverted_index_serializer.h"
#include "vorlane/postings/postings_format.h"

#include "postings_test_util.h"

namespace vorlane {
namespace {

using testing_postings::random_term;
using testing_postings::TermPostings;

// A file being written whose bytes the test keeps after the writer is gone.
class SharedFile : public TerminatingWrite {
 public:
  explicit SharedFile(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}
  Result<void> write(ByteSpan data) override {
    put_bytes(*bytes_, data);
    return {};
  }
  // Nothing is held back by write, so flush and terminate have no work to do.
  Result<void> flush() override { return {}; }
  Result<void> terminate() override { return {}; }

 private:
  std::shared_ptr<Bytes> bytes_;
};

struct SegmentFiles {
  std::shared_ptr<Bytes> terms = std::make_shared<Bytes>();
  std::shared_ptr<Bytes> postings = std::make_shared<Bytes>();
  std::shared_ptr<Bytes> positions = std::make_shared<Bytes>();

  // Const although the buffers get filled: the pointers stay the same, and only the bytes they
  // share change.
  InvertedIndexSerializer serializer(const Schema& schema, uint32_t max_doc) const {
    return InvertedIndexSerializer::open(std::make_unique<SharedFile>(terms),
                                         std::make_unique<SharedFile>(postings),
                                         std::make_unique<SharedFile>(positions), schema, max_doc);
  }
  Result<InvertedIndexReader> reader(Field field, const Schema& schema) const {
    // To be called after the serializer is closed. An error from any of the three opens is
    // returned to the caller, which lets tests match its message.
    VL_TRY_ASSIGN(const CompositeFile t, CompositeFile::open(OwnedBytes::from_vector(*terms)));
    VL_TRY_ASSIGN(const CompositeFile p, CompositeFile::open(OwnedBytes::from_vector(*postings)));
    VL_TRY_ASSIGN(const CompositeFile s, CompositeFile::open(OwnedBytes::from_vector(*positions)));
    return InvertedIndexReader::open(t, p, s, field, schema);
  }
};

struct TestSchema {
  Schema schema;
  // The fixture writes terms for the first three. `stored_only` is not indexed, and `absent` is
  // indexed but gets no terms, so neither has a section in the files.
  Field keyword, text, number, stored_only, absent;
};

TestSchema test_schema() {
  SchemaBuilder builder;
  TestSchema s;
  s.keyword = builder.add_text_field("keyword", keyword_text());
  s.text = builder.add_text_field("text", full_text());
  s.number = builder.add_u64_field("number", NumericOptions{.indexed = true, .fieldnorms = true});
  s.stored_only = builder.add_text_field("stored_only", stored_text());
  s.absent = builder.add_text_field("absent", full_text());
  s.schema = std::move(builder).build();
  return s;
}

// The terms of one field, each with its postings, keyed (and so sorted) by term bytes.
using FieldTerms = std::map<std::string, TermPostings>;

void write_field(InvertedIndexSerializer& serializer, Field field, const FieldTerms& terms,
                 bool freqs, std::optional<FieldNormIds> fieldnorms = std::nullopt) {
  // Summed up ahead of the writing, because new_field wants the token total before the first term.
  uint64_t tokens = 0;
  for (const auto& [key, term] : terms) {
    for (const uint32_t tf : term.tfs)
      tokens += tf;
  }
  // A failed ASSERT returns from this helper only, and the caller carries on; the helper has to
  // return void for the macro to compile.
  ASSERT_OK_AND_ASSIGN(FieldSerializer field_serializer,
                       serializer.new_field(field, tokens, fieldnorms));
  std::vector<uint32_t> deltas;
  for (const auto& [key, term] : terms) {
    ASSERT_OK(field_serializer.new_term(as_bytes(key), uint32_t(term.docs.size()), freqs));
    for (size_t i = 0; i < term.docs.size(); ++i) {
      deltas.clear();
      // Positions are passed as gaps that start again from 0 in each document: 3, 7, 12 becomes 3,
      // 4, 5.
      uint32_t previous = 0;
      for (const uint32_t p : term.positions[i]) {
        deltas.push_back(p - previous);
        previous = p;
      }
      field_serializer.write_doc(term.docs[i], term.tfs[i], deltas);
    }
    // Has to come before the next new_term, which stops the program while a term is still open.
    ASSERT_OK(field_serializer.close_term());
  }
  ASSERT_OK(field_serializer.close());
}

class InvertedIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The document counts in this fixture surround the block length of 128: 1 and 127 have just a
    // tail, 128 and 256 just full blocks, 129 a block and a single document, and 300 two blocks
    // and a tail of 44.
    text_terms_ = {{"apple", random_term(300, 1)},
                   {"banana", random_term(1, 2)},
                   {"cherry", random_term(128, 3)}};
    keyword_terms_ = {{"@alice", random_term(127, 4)}, {"@bob", random_term(129, 5)}};
    // The key is the number 7 as eight bytes, highest first. The length is given because the
    // string would otherwise end at its first zero byte.
    number_terms_ = {{std::string("\0\0\0\0\0\0\0\x07", 8), random_term(256, 6)}};
    InvertedIndexSerializer serializer = files_.serializer(s_.schema, kMaxDoc);
    write_field(serializer, s_.keyword, keyword_terms_, false);
    write_field(serializer, s_.text, text_terms_, true);
    write_field(serializer, s_.number, number_terms_, false);
    // The readers in the tests depend on this close, which completes the files.
    ASSERT_OK(serializer.close());
  }

  // Reads every document of `term` back with `option`.
  static void expect_postings(const InvertedIndexReader& reader, Field field,
                              const std::string& key, const TermPostings& term,
                              IndexRecordOption option) {
    SCOPED_TRACE(key);
    ASSERT_OK_AND_ASSIGN(std::optional<SegmentPostings> postings,
                         reader.read_postings(Term::from_field_text(field, key), option));
    ASSERT_TRUE(postings.has_value());
    EXPECT_EQ(postings->doc_freq(), term.docs.size());
    std::vector<uint32_t> positions;
    for (size_t i = 0; i < term.docs.size(); ++i) {
      ASSERT_EQ(postings->doc(), term.docs[i]);
      // What can be checked is limited both by what the caller asks for and by what the field
      // recorded. A keyword field read with kPosition, for instance, must open without an error
      // and simply deliver less.
      if (has_freq(option) && has_freq(reader.record_option())) {
        ASSERT_EQ(postings->term_freq(), term.tfs[i]);
      }
      // Called for each document even if the field has no positions; it must then succeed and give
      // an empty list.
      ASSERT_OK(postings->positions(positions));
      if (has_positions(option) && has_positions(reader.record_option())) {
        ASSERT_EQ(positions, term.positions[i]);
      } else {
        ASSERT_TRUE(positions.empty());
      }
      postings->advance();
    }
    EXPECT_EQ(postings->doc(), kEndOfDocs);
  }

  static constexpr uint32_t kMaxDoc = 4000000;
  TestSchema s_ = test_schema();
  SegmentFiles files_;
  FieldTerms text_terms_, keyword_terms_, number_terms_;
};

TEST_F(InvertedIndexTest, ReadsBackEveryFieldWrittenThroughTheSerializer) {
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader text, files_.reader(s_.text, s_.schema));
  EXPECT_EQ(text.record_option(), IndexRecordOption::kPosition);
  EXPECT_EQ(text.terms().num_terms(), 3u);
  uint64_t tokens = 0;
  for (const auto& [key, term] : text_terms_) {
    expect_postings(text, s_.text, key, term, IndexRecordOption::kPosition);
    // Reads the same bytes while asking for less, so the stored frequencies and positions must be
    // passed over without upsetting the documents.
    expect_postings(text, s_.text, key, term, IndexRecordOption::kBasic);
    EXPECT_EQ(text.doc_freq(Term::from_field_text(s_.text, key)), term.docs.size());
    for (const uint32_t tf : term.tfs)
      tokens += tf;
  }
  EXPECT_EQ(text.total_num_tokens(), tokens);

  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader keyword, files_.reader(s_.keyword, s_.schema));
  for (const auto& [key, term] : keyword_terms_) {
    expect_postings(keyword, s_.keyword, key, term, IndexRecordOption::kPosition);
  }
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader number, files_.reader(s_.number, s_.schema));
  // Built from the number, while the fixture wrote the key as raw bytes; finding it shows that
  // both give the same eight bytes.
  const Term seven = Term::from_field_u64(s_.number, 7);
  EXPECT_EQ(number.doc_freq(seven), 256u);
  ASSERT_OK_AND_ASSIGN(auto postings, number.read_postings(seven, IndexRecordOption::kBasic));
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->doc(), number_terms_.begin()->second.docs[0]);
}

TEST_F(InvertedIndexTest, AbsentTermsHaveNoPostings) {
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader text, files_.reader(s_.text, s_.schema));
  const Term durian = Term::from_field_text(s_.text, "durian");
  EXPECT_EQ(text.doc_freq(durian), 0u);
  EXPECT_FALSE(text.get_term_info(durian).has_value());
  // A term that is not in the dictionary is no error: the call succeeds and the optional inside is
  // empty.
  ASSERT_OK_AND_ASSIGN(auto postings, text.read_postings(durian, IndexRecordOption::kPosition));
  EXPECT_FALSE(postings.has_value());
}

TEST_F(InvertedIndexTest, BasicFieldsHaveFiveByteEntriesAndEmptyPositionSections) {
  ASSERT_OK_AND_ASSIGN(const CompositeFile positions,
                       CompositeFile::open(OwnedBytes::from_vector(*files_.positions)));
  // The keyword and number fields count too, since their position sections exist with length 0.
  EXPECT_EQ(positions.sections().size(), 3u) << "one section per field with terms";
  EXPECT_TRUE(positions.open_read(s_.keyword).empty());
  EXPECT_TRUE(positions.open_read(s_.number).empty());
  EXPECT_FALSE(positions.open_read(s_.text).empty());

  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader keyword, files_.reader(s_.keyword, s_.schema));
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader text, files_.reader(s_.text, s_.schema));
  const TermInfo bob = *keyword.get_term_info(Term::from_field_text(s_.keyword, "@bob"));
  const TermInfo apple = *text.get_term_info(Term::from_field_text(s_.text, "apple"));
  EXPECT_TRUE(bob.positions_span.empty());
  EXPECT_FALSE(apple.positions_span.empty());
  // The first postings byte of a term with full blocks is the vint of its skip length.
  ASSERT_OK_AND_ASSIGN(const CompositeFile postings,
                       CompositeFile::open(OwnedBytes::from_vector(*files_.postings)));
  // Skips the 8-byte token count at the head of the field's section, as the ranges in a TermInfo
  // do not include it.
  const ByteSpan keyword_body = postings.open_read(s_.keyword).span().subspan(8);
  const ByteSpan text_body = postings.open_read(s_.text).span().subspan(8);
  // "@bob" has 129 documents, so one full block and one 5-byte skip entry. A vint of one byte
  // carries the end mark 0x80, which makes this 0x85, and the 24 below becomes 0x98.
  EXPECT_EQ(keyword_body[bob.postings_span.start], 0x80 | 5);
  EXPECT_EQ(text_body[apple.postings_span.start], 0x80 | 24) << "two 12-byte entries";
  // "@alice" sorts before "@bob", so its postings come first in the section.
  EXPECT_EQ(keyword.get_term_info(Term::from_field_text(s_.keyword, "@alice"))->postings_span.start,
            0u)
      << "postings ranges count from after the token count";
}

TEST_F(InvertedIndexTest, FieldsWithoutSectionsOrIndexingGetEmptyReaders) {
  for (const Field field : {s_.absent, s_.stored_only}) {
    // A field missing from all three files opens as an empty one. It is an error only when some of
    // its sections are there and others are not, as DamagedSectionSetsFailToOpen checks.
    ASSERT_OK_AND_ASSIGN(const InvertedIndexReader reader, files_.reader(field, s_.schema));
    EXPECT_EQ(reader.terms().num_terms(), 0u);
    EXPECT_EQ(reader.total_num_tokens(), 0u);
  }
}

std::shared_ptr<Bytes> composite(const std::vector<std::pair<Field, Bytes>>& sections) {
  auto bytes = std::make_shared<Bytes>();
  CompositeWrite write(std::make_unique<SharedFile>(bytes));
  for (const auto& [field, body] : sections)
    EXPECT_OK(write.for_field(field).write(body));
  EXPECT_OK(write.close());
  return bytes;
}

Bytes empty_dictionary() {
  VecWriter out;
  TermDictionaryBuilder builder = TermDictionaryBuilder::create(out);
  // The bytes are taken from `out` only after finish, when the dictionary is complete.
  EXPECT_OK(builder.finish());
  return out.bytes();
}

TEST(InvertedIndexReaderTest, DamagedSectionSetsFailToOpen) {
  const TestSchema s = test_schema();
  const Bytes token_count(8, 0);
  struct Case {
    std::vector<std::pair<Field, Bytes>> terms, postings, positions;
    std::string error;
  };
  // The first case lacks the dictionary and the second the positions, while the third has 3 bytes
  // where the 8-byte token count belongs. A section given as {} is present but empty, which is not
  // the same as a missing one.
  const Case cases[] = {
      {{},
       {{s.text, token_count}},
       {{s.text, {}}},
       "Failed to open field \"text\"'s term dictionary in the composite file. Has the schema "
       "been modified?"},
      {{{s.text, empty_dictionary()}},
       {{s.text, token_count}},
       {},
       "Failed to open field \"text\"'s positions in the composite file. Has the schema been "
       "modified?"},
      {{{s.text, empty_dictionary()}},
       {{s.text, Bytes{1, 2, 3}}},
       {{s.text, {}}},
       "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SegmentFiles files;
    // Replaces the buffers outright, so no serializer takes part and any mix of sections can be
    // set up.
    files.terms = composite(c.terms);
    files.postings = composite(c.postings);
    files.positions = composite(c.positions);
    EXPECT_THAT(files.reader(s.text, s.schema), IsErrorWith(c.error));
  }
}

TEST_F(InvertedIndexTest, TermInfoOutsideTheSectionIsAnError) {
  ASSERT_OK_AND_ASSIGN(const InvertedIndexReader text, files_.reader(s_.text, s_.schema));
  TermInfo info = *text.get_term_info(Term::from_field_text(s_.text, "apple"));
  // Only the end moves, to 2^30 and thus far past the section; the start stays valid.
  info.postings_span.end = 1u << 30;
  EXPECT_THAT(text.read_postings_from_terminfo(info, IndexRecordOption::kPosition),
              IsErrorWith("Data corrupted"));
  // Fetched afresh so that the postings range is good again and the second error can only come
  // from the positions.
  info = *text.get_term_info(Term::from_field_text(s_.text, "apple"));
  info.positions_span = {5, 1u << 30};
  EXPECT_THAT(text.read_postings_from_terminfo(info, IndexRecordOption::kPosition),
              IsErrorWith("Data corrupted"));
}

TEST(FieldSerializerDeathTest, OpeningATermTwiceStopsTheProgram) {
  const TestSchema s = test_schema();
  SegmentFiles files;
  InvertedIndexSerializer serializer = files.serializer(s.schema, 10);
  ASSERT_OK_AND_ASSIGN(FieldSerializer field, serializer.new_field(s.text, 0, std::nullopt));
  ASSERT_OK(field.new_term(as_bytes("a"), 1, true));
  // The statement runs in a child process, so the abort does not end the test program, and in this
  // process term "a" just stays open.
  EXPECT_DEATH((void)field.new_term(as_bytes("b"), 1, true),
               "Called new_term, while the previous term was not closed.");
}

}  // namespace
}  // namespace vorlane
