#include "vorlane/postings/postings_serializer.h"

#include <numeric>

#include "vorlane/postings/postings_format.h"

#include "postings_test_util.h"

namespace vorlane {
namespace {

using testing_postings::encode_term;
using testing_postings::TermPostings;

TermPostings consecutive_term(DocId first, size_t count, uint32_t tf = 1) {
  TermPostings term;
  for (size_t i = 0; i < count; ++i) {
    term.docs.push_back(first + DocId(i));
    term.tfs.push_back(tf);
    term.positions.push_back(std::vector<uint32_t>(tf, 0));
  }
  return term;
}

TEST(PostingsSerializerTest, GoldenBytesOfAFreqTermWithOneFullBlockAndATail) {
  // Documents 0..127 pack at width 0; document 200 (tf 5) forms the tail.
  TermPostings term = consecutive_term(0, 128);
  term.docs.push_back(200);
  term.tfs.push_back(5);
  const Bytes postings = encode_term(term, IndexRecordOption::kFreq).postings;
  EXPECT_EQ(postings, (Bytes{
                          0x88,                    // vint(8): one 8-byte skip entry
                          0x7F, 0x00, 0x00, 0x00,  // last doc 127
                          0x40,                    // doc width 0, strictly sorted
                          0x00,                    // tf width 0 (every tf - 1 is 0)
                          0x00, 0x00,              // block max: no field norms
                          0xC9,                    // tail: vint(200 - 127)
                          0x85,                    // tail: vint(tf 5)
                      }));
}

TEST(PostingsSerializerTest, SkipEntrySizesFollowTheRecordOption) {
  struct Case {
    IndexRecordOption option;
    size_t entry_size;
  };
  for (const Case c : {Case{IndexRecordOption::kBasic, 5}, Case{IndexRecordOption::kFreq, 8},
                       Case{IndexRecordOption::kPosition, 12}}) {
    SCOPED_TRACE(std::string(index_record_option_name(c.option)));
    for (const size_t num_docs : {127, 128, 129, 256, 300}) {
      SCOPED_TRACE(num_docs);
      const Bytes postings = encode_term(consecutive_term(0, num_docs), c.option).postings;
      const size_t num_blocks = num_docs / 128;
      if (num_blocks == 0) {
        EXPECT_EQ(postings.size(), num_docs * (has_freq(c.option) ? 2 : 1)) << "tail only";
        continue;
      }
      EXPECT_EQ(postings[0], 0x80 | (num_blocks * c.entry_size)) << "vint of the skip length";
      // Widths 0 leave the tail right after the skip data: one vint per doc (and per tf).
      const size_t tail = (num_docs % 128) * (has_freq(c.option) ? 2 : 1);
      EXPECT_EQ(postings.size(), 1 + num_blocks * c.entry_size + tail);
    }
  }
}

TEST(PostingsSerializerTest, GoldenBytesOfAPositionBlockWithItsBlockMax) {
  // All documents have field-norm id 0; document 5 has tf 300 and scores best.
  TermPostings term = consecutive_term(0, 128);
  term.tfs[5] = 300;
  const std::vector<uint8_t> ids(128, 0);
  const FieldNormIds fieldnorms{ids, testing_postings::identity_lengths()};
  const Bytes postings =
      encode_term(term, IndexRecordOption::kPosition, fieldnorms, 128, 427).postings;
  ASSERT_EQ(postings.size(), 1 + 12 + 16 * 9);
  EXPECT_EQ(Bytes(postings.begin(), postings.begin() + 13),
            (Bytes{
                0x8C,                    // vint(12)
                0x7F, 0x00, 0x00, 0x00,  // last doc 127
                0x40,                    // doc width 0, strictly sorted
                0x09,                    // tf width 9 (299 is the largest tf - 1)
                0xAB, 0x01, 0x00, 0x00,  // 427 positions in the block
                0x00,                    // block max field-norm id
                0xFF,                    // block max tf 300, capped at 255
            }));
  // tf - 1 of value 5 (lane 1, its second value): 299 << 9 in lane 1's first word.
  Bytes tf_block(16 * 9, 0);
  tf_block[5] = 0x56;
  tf_block[6] = 0x02;
  EXPECT_EQ(Bytes(postings.begin() + 13, postings.end()), tf_block);
}

TEST(PostingsSerializerTest, FirstBlockOfConsecutiveIdsTakesNoBytesAndTheTailIsAPlainDelta) {
  // A block ending at document 200, then document 205: the tail's vint is 5, not 4.
  TermPostings term = consecutive_term(73, 128);
  term.docs.push_back(205);
  term.tfs.push_back(1);
  const Bytes postings = encode_term(term, IndexRecordOption::kBasic).postings;
  ASSERT_EQ(postings.size(), 6 + 16 * 7 + 1);
  EXPECT_EQ(Bytes(postings.begin(), postings.begin() + 6), Bytes({0x85, 0xC8, 0, 0, 0, 0x47}))
      << "73 is stored unchanged: width 7";
  EXPECT_EQ(postings.back(), 0x85);
}

TEST(PostingsSerializerTest, BlockMaxPicksTheBestDocumentAndLetsTheLaterOneWinTies) {
  // Ids 7 and 8 stand for the same length, so documents 3 and 9 tie; 9 is later.
  std::array<uint32_t, 256> lengths = testing_postings::identity_lengths();
  lengths[8] = 7;
  std::vector<uint8_t> ids(128, 200);  // long fields: low scores
  ids[3] = 7;
  ids[9] = 8;
  TermPostings term = consecutive_term(0, 128);
  term.tfs[3] = 4;
  term.tfs[9] = 4;
  const FieldNormIds fieldnorms{ids, lengths};
  const Bytes postings =
      encode_term(term, IndexRecordOption::kFreq, fieldnorms, 128, 128 * 100).postings;
  ASSERT_OK_AND_ASSIGN(
      const auto entry,
      postings_format::read_skip_entry(ByteSpan(postings).subspan(1), IndexRecordOption::kFreq));
  EXPECT_EQ(entry.block_max_fieldnorm_id, 8);
  EXPECT_EQ(entry.block_max_tf, 4u);
}

TEST(PositionSerializerTest, GoldenBytesOfATailAndOfAFullBlock) {
  {
    PositionSerializer positions;
    const uint32_t deltas[] = {3, 4, 1};  // positions 3, 7, 8
    positions.write_positions_delta(deltas);
    VecWriter out;
    ASSERT_OK_AND_ASSIGN(const uint64_t written, positions.close_term(out));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(out.bytes(), (Bytes{0x80, 0x83, 0x84, 0x81}));
  }
  {
    // 130 deltas of 1 over two documents: one full block at width 1, a tail of two.
    PositionSerializer positions;
    const std::vector<uint32_t> first(100, 1), second(30, 1);
    positions.write_positions_delta(first);
    positions.write_positions_delta(second);
    VecWriter out;
    ASSERT_OK(positions.close_term(out));
    Bytes expected = {0x81, 0x01};
    expected.insert(expected.end(), 16, 0xFF);
    expected.insert(expected.end(), {0x81, 0x81});
    EXPECT_EQ(out.bytes(), expected);
  }
}

TEST(PostingsSerializerTest, TermsAreIndependentOfEachOther) {
  PostingsSerializer postings(IndexRecordOption::kFreq, BlockMaxSelector(std::nullopt, 0, 0));
  VecWriter out;
  for (int round = 0; round < 2; ++round) {
    postings.new_term(129, true);
    for (DocId doc = 0; doc < 129; ++doc)
      postings.write_doc(doc + 10, 2);
    ASSERT_OK(postings.close_term(out));
  }
  const Bytes& bytes = out.bytes();
  ASSERT_EQ(bytes.size() % 2, 0u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2),
            Bytes(bytes.begin() + bytes.size() / 2, bytes.end()));
}

}  // namespace
}  // namespace vorlane
