/*
 * Encodes terms with the shared test helpers, or by hand in one case, reads them back through
 * `SegmentPostings` and `BlockSegmentPostings`, and compares the result with the plain vectors of
 * a `TermPostings`. Most tests run the same path: `random_term` builds the expected data from a
 * fixed seed, `encode_term` turns it into bytes, and `open_postings` puts a cursor over them. The
 * parameterized suite covers sizes around the 128-document block boundary for each record option.
 * The other tests cover seeking, bitmap marking, reading with fewer details than were stored, and
 * the empty cursor.
 */
#include "vorlane/postings/segment_postings.h"

#include <algorithm>
#include <bit>

#include "vorlane/core/vint.h"
#include "vorlane/postings/postings_format.h"

#include "postings_test_util.h"

namespace vorlane {
namespace {

using testing_postings::encode_term;
using testing_postings::EncodedTerm;
using testing_postings::random_term;
using testing_postings::TermPostings;

// `field_option` is what the field is declared to store and `requested` is what the reader asks
// for; tests pass different values to check the downgrade. The bytes are handed over as borrowed,
// so `encoded` must outlive the returned cursor.
SegmentPostings open_postings(const EncodedTerm& encoded, uint32_t doc_freq,
                              IndexRecordOption field_option, IndexRecordOption requested) {
  auto block = BlockSegmentPostings::open(doc_freq, OwnedBytes::borrowed(encoded.postings),
                                          field_option, requested);
  EXPECT_OK(block);
  std::optional<PositionReader> positions;
  // Both sides must have positions: `encode_term` leaves the position bytes empty for other
  // options, and a reader that didn't ask for positions gets a cursor without them.
  if (has_positions(field_option) && has_positions(requested)) {
    auto reader = PositionReader::open(OwnedBytes::borrowed(encoded.positions));
    EXPECT_OK(reader);
    positions = std::move(reader).value();
  }
  return SegmentPostings(std::move(block).value(), std::move(positions));
}

struct RoundTripCase {
  size_t num_docs;
  IndexRecordOption option;
};

class SegmentPostingsRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// The seed is the document count, so the three options of one size encode the same term and differ
// only in what is stored.
TEST_P(SegmentPostingsRoundTripTest, ReadsBackEveryDocumentFrequencyAndPosition) {
  const RoundTripCase& c = GetParam();
  const TermPostings term = random_term(c.num_docs, uint32_t(c.num_docs));
  const EncodedTerm encoded = encode_term(term, c.option);
  SegmentPostings postings = open_postings(encoded, uint32_t(c.num_docs), c.option, c.option);
  TermPostings read;
  std::vector<uint32_t> positions;
  // The count bounds the loop should the cursor never reach its end, and the sentinel check stops
  // it early if documents are missing. Surplus documents are caught by the end check after the
  // loop.
  for (size_t i = 0; i < c.num_docs && postings.doc() != kEndOfDocs; ++i) {
    read.docs.push_back(postings.doc());
    read.tfs.push_back(postings.term_freq());
    // Called for every option, including those without positions, where it must succeed and give
    // an empty list. The vector is reused, so the call has to replace its contents, not append to
    // them.
    ASSERT_OK(postings.positions(positions));
    read.positions.push_back(positions);
    postings.advance();
  }
  EXPECT_EQ(read.docs, term.docs);
  if (has_freq(c.option)) {
    EXPECT_EQ(read.tfs, term.tfs);
  } else {
    EXPECT_EQ(read.tfs, std::vector<uint32_t>(c.num_docs, 1)) << "frequencies read as 1";
  }
  if (has_positions(c.option)) {
    EXPECT_EQ(read.positions, term.positions);
  } else {
    EXPECT_EQ(read.positions, std::vector<std::vector<uint32_t>>(c.num_docs));
  }
  EXPECT_EQ(postings.doc(), kEndOfDocs);
  EXPECT_EQ(postings.advance(), kEndOfDocs) << "advancing past the end stays there";
  EXPECT_FALSE(postings.error().has_value());
}

// Walks whole blocks instead of documents. The cursor becomes exhausted only after advancing past
// the tail, so 256 documents give blocks of 128, 128 and 0, and an empty term still gives one
// block of length 0.
TEST_P(SegmentPostingsRoundTripTest, BlockCursorYieldsFullBlocksThenTheTail) {
  const RoundTripCase& c = GetParam();
  const TermPostings term = random_term(c.num_docs, uint32_t(c.num_docs) + 1);
  const EncodedTerm encoded = encode_term(term, c.option);
  ASSERT_OK_AND_ASSIGN(auto block, BlockSegmentPostings::open(
                                       uint32_t(c.num_docs), OwnedBytes::borrowed(encoded.postings),
                                       c.option, c.option));
  std::vector<DocId> docs;
  std::vector<uint32_t> tfs;
  size_t blocks = 0;
  for (; !block.exhausted(); block.advance(), ++blocks) {
    // With 129 documents, block 0 must hold 128 and block 1 must hold 129 % 128 = 1.
    const size_t expected_len = blocks < c.num_docs / 128 ? 128 : c.num_docs % 128;
    ASSERT_EQ(block.block_len(), expected_len) << "block " << blocks;
    docs.insert(docs.end(), block.docs().begin(), block.docs().end());
    tfs.insert(tfs.end(), block.freqs().begin(), block.freqs().end());
  }
  EXPECT_EQ(blocks, c.num_docs / 128 + 1) << "the tail counts as a block, even when empty";
  EXPECT_EQ(docs, term.docs);
  if (has_freq(c.option)) {
    EXPECT_EQ(tfs, term.tfs);
  }
}

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  // 0, 1 and 127 have a tail only; 128 and 256 end in an empty tail; 129 has a tail of one; 100000
  // makes 781 full blocks and a tail of 32.
  for (const size_t n : {0, 1, 127, 128, 129, 256, 100000}) {
    for (const auto option :
         {IndexRecordOption::kBasic, IndexRecordOption::kFreq, IndexRecordOption::kPosition}) {
      cases.push_back({n, option});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BlockBoundaries, SegmentPostingsRoundTripTest,
                         ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                           // Test name suffixes must be unique and limited to letters, digits and
                           // underscores; size and option together identify a case.
                           return std::to_string(param.param.num_docs) + "_" +
                                  std::string(index_record_option_name(param.param.option));
                         });

TEST(SegmentPostingsTest, SeekAgreesWithALinearScan) {
  const TermPostings term = random_term(5000, 11);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kPosition);
  // Declared outside the loop, so each run continues the random sequence and takes a different
  // path through the same term.
  std::mt19937 rng(3);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    SegmentPostings postings =
        open_postings(encoded, 5000, IndexRecordOption::kPosition, IndexRecordOption::kPosition);
    size_t index = 0;  // where the oracle says the cursor is
    std::vector<uint32_t> positions;
    while (true) {
      // Mostly short hops, sometimes long ones or none, sometimes plain advances.
      const uint32_t kind = rng() % 10;
      if (kind == 0) {
        postings.advance();
        ++index;
      } else {
        // The target is never before the current document. Kinds 1 to 7 hop 0 to 63 ids ahead,
        // where 0 checks that the cursor stays; kinds 8 and 9 hop up to 19999, which can pass over
        // whole blocks.
        const DocId target = term.docs[index] + (kind < 8 ? rng() % 64 : rng() % 20000);
        postings.seek(target);
        const auto at = std::lower_bound(term.docs.begin(), term.docs.end(), target);
        index = std::max(index, size_t(at - term.docs.begin()));
      }
      // Must come before the comparisons below, which index the expected vectors with `index`.
      if (index == term.docs.size()) {
        ASSERT_EQ(postings.doc(), kEndOfDocs);
        break;
      }
      ASSERT_EQ(postings.doc(), term.docs[index]);
      ASSERT_EQ(postings.term_freq(), term.tfs[index]);
      ASSERT_OK(postings.positions(positions));
      ASSERT_EQ(positions, term.positions[index]);
    }
  }
}

// Each round marks the documents in [base, base + span) as bits relative to `base`, then starts
// the next window at the document the cursor stopped on. Collecting the bits over all windows must
// give the document list exactly, so a document marked twice or skipped shows up.
TEST(SegmentPostingsTest, MarkUntilMarksEachDocumentOnceAndStopsAtTheHorizon) {
  const TermPostings term = random_term(5000, 11);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kPosition);
  // Horizons within a block, at block ends and past several blocks, then past the end.
  for (const uint32_t span : {1u, 37u, 4096u, 100000u}) {
    SCOPED_TRACE("span " + std::to_string(span));
    SegmentPostings postings =
        open_postings(encoded, 5000, IndexRecordOption::kPosition, IndexRecordOption::kPosition);
    std::vector<DocId> marked;
    while (postings.doc() != kEndOfDocs) {
      const DocId base = postings.doc();
      // Fresh zeroed words per window keep earlier bits from being counted again. The size rounds
      // up: a span of 37 needs one word, 4096 needs 64.
      std::vector<uint64_t> words((span + 63) / 64);
      // The horizon is computed in 64 bits so that adding the span can't wrap around.
      const DocId next = postings.mark_until(base, uint64_t(base) + span, words.data());
      for (size_t w = 0; w < words.size(); ++w) {
        // Clearing the lowest set bit each time yields documents in ascending order; bit 3 of word
        // 1 stands for base + 67.
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
          marked.push_back(base + DocId(w * 64 + size_t(std::countr_zero(bits))));
        }
      }
      ASSERT_EQ(next, postings.doc());
      ASSERT_GE(uint64_t(next), uint64_t(base) + span);
      if (next == kEndOfDocs) break;
      // The cursor stands on a document with its own frequency and positions.
      const size_t index =
          size_t(std::lower_bound(term.docs.begin(), term.docs.end(), next) - term.docs.begin());
      ASSERT_EQ(term.docs[index], next);
      ASSERT_EQ(postings.term_freq(), term.tfs[index]);
      std::vector<uint32_t> positions;
      ASSERT_OK(postings.positions(positions));
      ASSERT_EQ(positions, term.positions[index]);
    }
    EXPECT_EQ(marked, term.docs);
  }
}

TEST(SegmentPostingsTest, SeekToTheCurrentOrAnEarlierDocumentStaysPut) {
  const TermPostings term = random_term(300, 5);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kFreq);
  SegmentPostings postings =
      open_postings(encoded, 300, IndexRecordOption::kFreq, IndexRecordOption::kFreq);
  // Index 200 lies in the second block (128 to 255), so the seek has to leave the first one.
  postings.seek(term.docs[200]);
  ASSERT_EQ(postings.doc(), term.docs[200]);
  EXPECT_EQ(postings.seek(term.docs[200]), term.docs[200]);
  EXPECT_EQ(postings.seek(kEndOfDocs), kEndOfDocs);
}

// The frequencies and positions are present in the bytes but not requested. The cursor must step
// over the frequency data to find later documents and report a frequency of 1 throughout.
TEST(SegmentPostingsTest, BasicReadingOfAFrequencyFieldSkipsFrequencies) {
  const TermPostings term = random_term(1000, 8);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kPosition);
  SegmentPostings postings =
      open_postings(encoded, 1000, IndexRecordOption::kPosition, IndexRecordOption::kBasic);
  EXPECT_EQ(postings.block_cursor().freq_reading(), FreqReading::kSkip);
  EXPECT_FALSE(postings.has_positions());
  for (size_t i = 0; i < term.docs.size(); ++i) {
    ASSERT_EQ(postings.doc(), term.docs[i]);
    ASSERT_EQ(postings.term_freq(), 1u);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), kEndOfDocs);
}

TEST(SegmentPostingsTest, TermWithoutFrequenciesInAFrequencyFieldReadsAsBasic) {
  // 5-byte skip entries, no frequency blocks and no tail frequencies.
  for (const size_t n : {100, 300}) {
    SCOPED_TRACE(n);
    const TermPostings term = random_term(n, 9);
    const EncodedTerm encoded = encode_term(term, IndexRecordOption::kBasic);
    SegmentPostings postings =
        open_postings(encoded, uint32_t(n), IndexRecordOption::kFreq, IndexRecordOption::kFreq);
    // Only a term with a full block has skip entries. For 300 documents they take 2 * 5 = 10
    // bytes, where entries with frequencies would take 16.
    if (n >= 128) {
      EXPECT_EQ(postings.block_cursor().record_option(), IndexRecordOption::kBasic);
    }
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(postings.doc(), term.docs[i]);
      ASSERT_EQ(postings.term_freq(), 1u);
      postings.advance();
    }
    EXPECT_EQ(postings.doc(), kEndOfDocs);
  }
}

TEST(SegmentPostingsTest, ReadsPlainDeltaBlocks) {
  // Blocks whose flag says plain differences: written by hand, as no writer does anymore.
  std::vector<DocId> docs(300);
  for (size_t i = 0; i < docs.size(); ++i)
    docs[i] = DocId(3 * i + 1);
  // Kept apart while building because the skip entries of all blocks come before the first packed
  // block.
  Bytes skip, blocks;
  DocId previous = 0;
  for (size_t b = 0; b < 2; ++b) {
    const uint32_t* in = docs.data() + 128 * b;
    const uint32_t bits = BlockCodec::best().num_bits(BlockOrder::kSorted, previous, in);
    postings_format::write_skip_entry(
        {.last_doc = in[127], .doc_bits = uint8_t(bits), .strictly_sorted = false},
        IndexRecordOption::kBasic, skip);
    // The offset is saved and `data()` is read after the resize, since growing the vector may move
    // its storage.
    const size_t at = blocks.size();
    blocks.resize(at + packed_block_bytes(bits));
    BlockCodec::best().pack(BlockOrder::kSorted, previous, in, bits, blocks.data() + at);
    // Differences continue across blocks: the second block starts from 382, so its first document,
    // 385, is stored as 3.
    previous = in[127];
  }
  // The last 44 documents don't fill a block and are written as one vint difference each.
  for (size_t i = 256; i < docs.size(); ++i) {
    write_vint(docs[i] - previous, blocks);
    previous = docs[i];
  }
  EncodedTerm encoded;
  write_vint(skip.size(), encoded.postings);
  put_bytes(encoded.postings, skip);
  put_bytes(encoded.postings, blocks);
  SegmentPostings postings =
      open_postings(encoded, 300, IndexRecordOption::kBasic, IndexRecordOption::kBasic);
  for (const DocId doc : docs) {
    ASSERT_EQ(postings.doc(), doc);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), kEndOfDocs);
}

TEST(SegmentPostingsTest, PositionsWithOffsetShiftEveryPosition) {
  const TermPostings term = random_term(10, 2);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kPosition);
  SegmentPostings postings =
      open_postings(encoded, 10, IndexRecordOption::kPosition, IndexRecordOption::kPosition);
  // Moving to the fifth document first means the positions of the four before it must be passed
  // over.
  postings.seek(term.docs[4]);
  std::vector<uint32_t> positions;
  ASSERT_OK(postings.positions_with_offset(100, positions));
  std::vector<uint32_t> expected = term.positions[4];
  for (uint32_t& p : expected)
    p += 100;
  EXPECT_EQ(positions, expected);
}

// A default-constructed cursor starts at the end, and neither advancing nor seeking moves it from
// there.
TEST(SegmentPostingsTest, EmptyPostingsAreExhausted) {
  SegmentPostings postings;
  EXPECT_EQ(postings.doc(), kEndOfDocs);
  EXPECT_EQ(postings.advance(), kEndOfDocs);
  EXPECT_EQ(postings.seek(5), kEndOfDocs);
  EXPECT_EQ(postings.doc_freq(), 0u);
}

}  // namespace
}  // namespace vorlane
