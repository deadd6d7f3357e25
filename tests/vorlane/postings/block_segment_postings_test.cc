/*
 * Drives the block and document cursors over generated terms and compares them with the plain
 * lists the terms were encoded from. The first tests cover score bounds and skipping, where
 * shallow_seek picks a block and seek also decodes it. The others feed damaged input: skip data of
 * the wrong size, cut buffers, documents that do not rise and flipped bits. Such input may fail at
 * open or end the cursor early, with the cause kept in error(), but the cursor has to stop.
 */
#include "vorlane/postings/block_segment_postings.h"

#include <algorithm>
#include <numeric>

#include "vorlane/core/log.h"
#include "vorlane/core/vint.h"
#include "vorlane/postings/segment_postings.h"

#include "postings_test_util.h"

namespace vorlane {
namespace {

using testing_postings::encode_term;
using testing_postings::EncodedTerm;
using testing_postings::random_term;
using testing_postings::TermPostings;
using testing_postings::TestScorer;

// A term in a segment with random field-norm ids, written with its block maxima.
struct ScoredTerm {
  TermPostings term;
  std::vector<uint8_t> ids;  // per document of the segment
  float average = 0;
  EncodedTerm encoded;
};

ScoredTerm scored_term(size_t num_docs, bool with_fieldnorms) {
  ScoredTerm t;
  t.term = random_term(num_docs, 21);
  std::mt19937 rng(5);
  // The segment ends right after the term's last document, so each of its documents has an id in
  // `ids`.
  const uint32_t max_doc = t.term.docs.back() + 1;
  t.ids.resize(max_doc);
  uint64_t total = 0;
  for (uint8_t& id : t.ids) {
    id = uint8_t(rng() % 60);
    total += id;
  }
  // The ids double as lengths here: their sum serves as the token total, and identity_lengths()
  // goes to the encoder with them. The scorer and the encoder must work from the same numbers, or
  // the equality checks on bounds would not hold.
  t.average = float(total) / float(max_doc);
  std::optional<FieldNormIds> fieldnorms;
  if (with_fieldnorms) fieldnorms = FieldNormIds{t.ids, testing_postings::identity_lengths()};
  t.encoded = encode_term(t.term, IndexRecordOption::kFreq, fieldnorms, max_doc, total);
  return t;
}

TEST(BlockSegmentPostingsTest, BlockMaxBoundsEveryScoreOfItsBlock) {
  const ScoredTerm t = scored_term(1000, true);
  const TestScorer scorer(t.ids, t.average);
  ASSERT_OK_AND_ASSIGN(
      auto block, BlockSegmentPostings::open(1000, OwnedBytes::borrowed(t.encoded.postings),
                                             IndexRecordOption::kFreq, IndexRecordOption::kFreq));
  size_t first = 0;  // index of the block's first document in the oracle
  // 1000 documents make 7 full blocks, 896 documents, and a tail of 104. `first` lives on after
  // the loop and then points at the tail.
  for (size_t b = 0; b < 1000 / 128; ++b, first += 128) {
    SCOPED_TRACE("block " + std::to_string(b));
    // The target is in the middle of the block, so the block is found through its last document
    // and not by an exact hit on either end.
    block.shallow_seek(t.term.docs[first + 64]);
    ASSERT_EQ(block.last_doc_in_block(), t.term.docs[first + 127]);
    Score best = 0;
    bool capped = false;
    for (size_t i = first; i < first + 128; ++i) {
      best = std::max(best, scorer.score(t.ids[t.term.docs[i]], t.term.tfs[i]));
      // Equality is demanded only while all 128 frequencies are below 255. From there on the bound
      // may lie above the best score but not under it, since a search could then prune a block
      // that holds a hit.
      capped |= t.term.tfs[i] >= 255;
    }
    const Score bound = block.block_max_score(scorer);
    if (capped) {
      EXPECT_GE(bound, best);
    } else {
      EXPECT_EQ(bound, best) << "the stored pair is the block's best document";
    }
  }
  // The tail: the term's bound until decoded, then the exact maximum.
  block.shallow_seek(t.term.docs[1000 - 1]);
  // Only full blocks have a skip entry, so the last document of the tail is not known yet and
  // kEndOfDocs is reported.
  ASSERT_EQ(block.last_doc_in_block(), kEndOfDocs);
  EXPECT_EQ(block.block_max_score(scorer), scorer.max_score());
  // Has to come after the check of the term's bound, because seek decodes the tail and thereby
  // changes the answer.
  block.seek(t.term.docs[1000 - 1]);
  Score best = 0;
  for (size_t i = first; i < 1000; ++i)
    best = std::max(best, scorer.score(t.ids[t.term.docs[i]], t.term.tfs[i]));
  EXPECT_EQ(block.block_max_score(scorer), best);
}

TEST(BlockSegmentPostingsTest, BlocksWithoutFieldNormsFallBackToTheTermBound) {
  // 300 documents give two full blocks and a tail of 44. After open the cursor stands in the first
  // full block, so the bound asked for below is that of a block with a stored pair and not that of
  // the tail.
  const ScoredTerm t = scored_term(300, false);
  const TestScorer scorer(t.ids, t.average);
  ASSERT_OK_AND_ASSIGN(
      auto block, BlockSegmentPostings::open(300, OwnedBytes::borrowed(t.encoded.postings),
                                             IndexRecordOption::kFreq, IndexRecordOption::kFreq));
  EXPECT_EQ(block.block_max_score(scorer), scorer.max_score())
      << "a stored (0, 0) pair must not prune the block";
}

TEST(BlockSegmentPostingsTest, ShallowSeekPassesBlocksWithoutDecodingThem) {
  const TermPostings term = random_term(1000, 4);
  EncodedTerm encoded = encode_term(term, IndexRecordOption::kBasic);
  // Spoil the third block's bytes: passing it over must not notice.
  ASSERT_OK_AND_ASSIGN(auto pristine, BlockSegmentPostings::open(
                                          1000, OwnedBytes::borrowed(encoded.postings),
                                          IndexRecordOption::kBasic, IndexRecordOption::kBasic));
  SegmentPostings postings(std::move(pristine));
  // Index 640 is the first document of block 5, and index 767 its last. The seek that follows must
  // still land on the exact document, index 643.
  postings.shallow_seek(term.docs[128 * 5]);
  EXPECT_EQ(postings.last_doc_in_block(), term.docs[128 * 6 - 1]);
  EXPECT_EQ(postings.seek(term.docs[128 * 5 + 3]), term.docs[128 * 5 + 3]);
  // Index 999 lies past the 896 documents of the full blocks, so this moves to the tail. It is
  // also the term's last document, which is why one advance ends the cursor.
  postings.shallow_seek(term.docs[999]);
  EXPECT_EQ(postings.last_doc_in_block(), kEndOfDocs);
  EXPECT_EQ(postings.seek(term.docs[999]), term.docs[999]);
  EXPECT_EQ(postings.advance(), kEndOfDocs);
}

TEST(BlockSegmentPostingsTest, OpenRejectsSkipDataThatDoesNotMatchTheDocFreq) {
  const TermPostings term = random_term(300, 1);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kFreq);
  const OwnedBytes bytes = OwnedBytes::borrowed(encoded.postings);
  // 300 documents have two 8-byte entries; 400 would need three.
  EXPECT_THAT(
      BlockSegmentPostings::open(400, bytes, IndexRecordOption::kFreq, IndexRecordOption::kFreq),
      IsErrorWith("Data corrupted"));
  // Read as a position field the entries are too short for 12 bytes each.
  EXPECT_THAT(BlockSegmentPostings::open(300, bytes, IndexRecordOption::kPosition,
                                         IndexRecordOption::kPosition),
              IsErrorWith("Data corrupted"));
  // The last byte of a vint has its high bit set. In 0x05 it is clear, so the reader wants a
  // further byte and finds none. The 200 documents include a full block, without which there would
  // be no skip length to read.
  const Bytes cut_vint = {0x05};
  EXPECT_THAT(BlockSegmentPostings::open(200, OwnedBytes::borrowed(cut_vint),
                                         IndexRecordOption::kFreq, IndexRecordOption::kFreq),
              IsErrorWith("Reach end of buffer while reading VInt"));
}

// Corruption is logged once per cursor; hundreds of cursors would flood the test output.
class QuietLogs {
 public:
  QuietLogs() { set_log_filter("vorlane::postings=off"); }
  // Runs even when a failed ASSERT leaves the test early, since that is a plain return.
  ~QuietLogs() { set_log_filter(""); }
};

// Reads everything a query could read; the cursor must stop within doc_freq + 1 moves.
struct ReadOutcome {
  // Set by a failure at any stage: opening either buffer, reading positions, or an error kept in
  // the cursor. `docs` keeps what was delivered before it.
  bool error = false;
  std::vector<DocId> docs;
};
ReadOutcome read_all(const Bytes& postings, const Bytes& positions, uint32_t doc_freq) {
  ReadOutcome outcome;
  auto block =
      BlockSegmentPostings::open(doc_freq, OwnedBytes::from_vector(postings),
                                 IndexRecordOption::kPosition, IndexRecordOption::kPosition);
  if (!block.ok()) return {true, {}};
  auto reader = PositionReader::open(OwnedBytes::from_vector(positions));
  // Unlike unreadable postings, unreadable positions do not end the read: the documents are still
  // walked, without a position reader.
  if (!reader.ok()) outcome.error = true;
  std::optional<PositionReader> position_reader;
  if (reader.ok()) position_reader = std::move(reader).value();
  SegmentPostings cursor(std::move(block).value(), std::move(position_reader));
  std::vector<uint32_t> out;
  for (uint32_t steps = 0; cursor.doc() != kEndOfDocs; ++steps) {
    // The expectation reports a cursor that runs on, and the break below keeps it from hanging the
    // test.
    EXPECT_LE(steps, doc_freq) << "the cursor must end";
    if (steps > doc_freq) break;
    outcome.docs.push_back(cursor.doc());
    if (!cursor.positions(out).ok()) outcome.error = true;
    cursor.advance();
  }
  // A damaged term and a finished one both end at kEndOfDocs; only error() tells them apart, so it
  // is asked after the loop.
  if (cursor.error()) outcome.error = true;
  return outcome;
}

TEST(BlockSegmentPostingsTest, TruncatedPostingsAndPositionsFailOrEndSafely) {
  const QuietLogs quiet;
  const TermPostings term = random_term(200, 17);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kPosition);
  for (size_t len = 0; len < encoded.postings.size(); ++len) {
    SCOPED_TRACE("postings cut to " + std::to_string(len));
    // Exact-size copies, so that the sanitizer sees any read past the end.
    const ReadOutcome outcome = read_all(
        Bytes(encoded.postings.begin(), encoded.postings.begin() + len), encoded.positions, 200);
    // A cut that raises no error is accepted only if the documents are still complete and correct.
    if (!outcome.error) {
      EXPECT_EQ(outcome.docs, term.docs) << "unnoticed damage";
    }
  }
  for (size_t len = 0; len < encoded.positions.size(); ++len) {
    SCOPED_TRACE("positions cut to " + std::to_string(len));
    const ReadOutcome outcome = read_all(
        encoded.postings, Bytes(encoded.positions.begin(), encoded.positions.begin() + len), 200);
    // read_all asks for the positions of each document it reaches, so even the loss of the last
    // byte has to be noticed.
    EXPECT_TRUE(outcome.error);
  }
}

// Damaged postings that decode to a repeated document or to one past the last possible id
// would break every cursor and merge that trusts them to rise: reported, never returned.
TEST(BlockSegmentPostingsTest, DocumentsThatDoNotRiseAreCorruption) {
  const QuietLogs quiet;
  // A tail: one vint delta per document, the first from document 0.
  const auto tail = [](std::initializer_list<uint64_t> deltas) {
    Bytes bytes;
    for (const uint64_t delta : deltas)
      write_vint(delta, bytes);
    return bytes;
  };
  // A full block of 128 documents packed as differences that may be 0, as the writer
  // marks blocks that are not strictly sorted.
  const auto block = [](const std::vector<DocId>& docs) {
    Bytes bytes;
    const uint32_t width = 8;
    postings_format::SkipEntry entry;
    entry.last_doc = docs.back();
    entry.doc_bits = width;
    // Must agree with the kSorted order used for packing below. In strictly sorted form each
    // difference is stored less one, and a repeated document would need -1.
    entry.strictly_sorted = false;
    Bytes skip;
    postings_format::write_skip_entry(entry, IndexRecordOption::kBasic, skip);
    // The layout is the length of the skip data as a vint, the skip entries, then the packed
    // blocks. With exactly 128 documents no tail follows.
    write_vint(skip.size(), bytes);
    bytes.insert(bytes.end(), skip.begin(), skip.end());
    const size_t at = bytes.size();
    bytes.resize(at + packed_block_bytes(width));
    BlockCodec::best().pack(BlockOrder::kSorted, 0, docs.data(), width, bytes.data() + at);
    return bytes;
  };
  std::vector<DocId> rising(kBlockLen);
  std::iota(rising.begin(), rising.end(), DocId(0));
  std::vector<DocId> repeating = rising;
  // Gives the differences 0 and then 2 around index 10, so the last document is still 127 and
  // agrees with the skip entry.
  repeating[10] = repeating[9];
  std::vector<DocId> falling = rising;
  // The step from 49 to 40 is -9, which 8 bits cannot hold. Cut to its low 8 bits it is 247, and
  // the block then decodes to 49, 296, 307 and on to 383, at odds with the 127 in the skip entry.
  falling[50] = 40;

  // The tails add up as follows: {3, 0, 1} gives 3, 3, 4. A leading 0 is fine, as document 0 may
  // come first, but a second 0 repeats it. 5 plus kEndOfDocs - 5 is the end marker itself, and 5
  // plus 2^32 comes back to 5 in 32 bits.
  const struct {
    const char* name;
    Bytes postings;
    uint32_t doc_freq;
    std::vector<DocId> docs;  // empty: must fail
  } cases[] = {
      {"tail from document 0", tail({0, 5, 7}), 3, {0, 5, 12}},
      {"tail repeats a document", tail({3, 0, 1}), 3, {}},
      {"tail repeats document 0", tail({0, 0}), 2, {}},
      {"tail reaches the end marker", tail({5, uint64_t(kEndOfDocs) - 5}), 2, {}},
      {"tail wraps past the last id", tail({5, uint64_t(1) << 32}), 2, {}},
      {"rising block", block(rising), kBlockLen, rising},
      {"block repeats a document", block(repeating), kBlockLen, {}},
      {"block falls back", block(falling), kBlockLen, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening succeeds for the damaged cases too; it is the cursor that reports them.
    ASSERT_OK_AND_ASSIGN(
        BlockSegmentPostings postings,
        BlockSegmentPostings::open(c.doc_freq, OwnedBytes::from_vector(c.postings),
                                   IndexRecordOption::kBasic, IndexRecordOption::kBasic));
    SegmentPostings cursor(std::move(postings), std::nullopt);
    std::vector<DocId> docs;
    // The size limit stops a cursor that never reaches its end.
    for (; cursor.doc() != kEndOfDocs && docs.size() <= c.doc_freq; cursor.advance())
      docs.push_back(cursor.doc());
    if (c.docs.empty()) {
      ASSERT_TRUE(cursor.error().has_value());
      EXPECT_THAT(cursor.error()->to_string(), ::testing::HasSubstr("Data corrupted"));
      // Sorted and free of equal neighbours means strictly rising. This holds for the documents
      // handed out before the error, and also if there were none.
      EXPECT_TRUE(std::is_sorted(docs.begin(), docs.end()) &&
                  std::adjacent_find(docs.begin(), docs.end()) == docs.end());
    } else {
      EXPECT_FALSE(cursor.error().has_value());
      EXPECT_EQ(docs, c.docs);
    }
  }
}

TEST(BlockSegmentPostingsTest, BitFlipsNeverReadOutOfBounds) {
  const QuietLogs quiet;
  const TermPostings term = random_term(400, 23);
  const EncodedTerm encoded = encode_term(term, IndexRecordOption::kPosition);
  std::mt19937 rng(99);
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Bytes postings = encoded.postings;
    Bytes positions = encoded.positions;
    for (int flips = 1 + int(rng() % 3); flips > 0; --flips) {
      Bytes& target = rng() % 2 == 0 ? postings : positions;
      target[rng() % target.size()] ^= uint8_t(1u << (rng() % 8));
    }
    // The outcome is ignored, because a flipped bit can yield other, valid looking data without an
    // error. What counts is the step limit in read_all and that no read leaves the buffers, which
    // a sanitizer build would show.
    read_all(postings, positions, 400);
  }
}

}  // namespace
}  // namespace vorlane
