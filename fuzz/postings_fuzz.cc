// Fuzzer for the postings of one term (document ids and term frequencies in blocks of 128
// with skip data) and its positions. Every input must open or fail with an error; an
// opened cursor is walked block by block, document by document with positions, and by
// seeks, as the queries walk it, without a crash, an over-read, a hang or UB. Corruption
// ends a walk early with error() set.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vorlane/postings/block_max.h"
#include "vorlane/postings/block_segment_postings.h"
#include "vorlane/postings/position_reader.h"
#include "vorlane/postings/segment_postings.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

// Documents walked per cursor: a doc_freq read from the input may be anything.
constexpr uint32_t kMaxDocs = 1 << 16;

using fuzz::check;

IndexRecordOption option_of(uint8_t code) {
  switch (code & 3) {
    case 0:
      return IndexRecordOption::kBasic;
    case 1:
      return IndexRecordOption::kFreq;
    default:
      return IndexRecordOption::kPosition;
  }
}

// Scores that depend on both inputs, so block maxima are computed for real.
class FakeScorer final : public BlockMaxScorer {
 public:
  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const override {
    return Score(term_freq) / (Score(term_freq) + 1.0f + Score(fieldnorm_id));
  }
  Score max_score() const override { return 1.0f; }
  uint8_t fieldnorm_id(DocId doc) const override { return uint8_t(doc * 37); }
};

OwnedBytes copy(ByteSpan bytes) {
  return OwnedBytes::from_vector(Bytes(bytes.begin(), bytes.end()));
}

void walk_blocks(const fuzz::PostingsInput& in, IndexRecordOption field, IndexRecordOption asked) {
  auto block = BlockSegmentPostings::open(in.doc_freq, copy(in.postings), field, asked);
  if (!block.ok()) return;
  const FakeScorer scorer;
  uint64_t docs = 0;
  DocId previous = 0;
  while (!block->exhausted() && docs < kMaxDocs) {
    const auto ids = block->docs();
    const auto freqs = block->freqs();
    check(ids.size() == freqs.size(), "documents and frequencies differ in number");
    for (const DocId doc : ids) {
      check(docs == 0 || doc > previous || block->error(), "documents out of order");
      previous = doc;
      ++docs;
    }
    (void)block->block_max_score(scorer);
    block->advance();
  }
}

void walk_documents(const fuzz::PostingsInput& in, IndexRecordOption field,
                    IndexRecordOption asked) {
  auto block = BlockSegmentPostings::open(in.doc_freq, copy(in.postings), field, asked);
  if (!block.ok()) return;
  std::optional<PositionReader> positions;
  if (asked == IndexRecordOption::kPosition && field == IndexRecordOption::kPosition &&
      block->freq_reading() == FreqReading::kRead) {
    auto opened = PositionReader::open(copy(in.positions));
    if (opened.ok()) positions = std::move(opened).value();
  }
  // Without a positions file that opens there are no positions to compare.
  const bool with_positions = positions.has_value();
  SegmentPostings postings(std::move(block).value(), std::move(positions));
  std::vector<uint32_t> buffer;
  uint32_t steps = 0;
  for (DocId doc = postings.doc(); doc != kEndOfDocs && steps < kMaxDocs;
       doc = postings.advance(), ++steps) {
    (void)postings.term_freq();
    buffer.clear();
    if (postings.positions(buffer).ok() && with_positions) {
      check(buffer.size() == postings.term_freq(), "positions differ from the frequency");
    }
  }
}

void walk_seeks(const fuzz::PostingsInput& in, IndexRecordOption field, IndexRecordOption asked) {
  auto block = BlockSegmentPostings::open(in.doc_freq, copy(in.postings), field, asked);
  if (!block.ok()) return;
  SegmentPostings postings(std::move(block).value());
  const FakeScorer scorer;
  // Targets growing by a stride the input picks, with shallow seeks in between, as
  // intersections and block-max pruning move cursors.
  const DocId stride = 1 + (DocId(in.options >> 4) * 61);
  DocId target = 0;
  for (uint32_t steps = 0; steps < kMaxDocs; ++steps) {
    target += stride;
    if (target >= kEndOfDocs) break;
    postings.shallow_seek(target);
    (void)postings.block_max_score(scorer);
    (void)postings.last_doc_in_block();
    const DocId doc = postings.seek(target);
    if (doc == kEndOfDocs) break;
    check(doc >= target || postings.error(), "seek landed before its target");
    target = doc;
  }
}

void walk_positions(ByteSpan bytes, uint8_t options) {
  auto reader = PositionReader::open(copy(bytes));
  if (!reader.ok()) return;
  std::vector<uint32_t> out(1 + options % 200);
  const uint64_t max = std::min<uint64_t>(reader->max_deltas(), kMaxDocs);
  for (uint64_t offset = 0; offset < max; offset += out.size()) {
    if (!reader->read(offset, out).ok()) break;
  }
  (void)reader->read(reader->max_deltas(), out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::PostingsInput in = fuzz::PostingsInput::parse(ByteSpan(data, size));
  if (size < fuzz::PostingsInput::kHeaderLen) return 0;
  const IndexRecordOption field = option_of(in.options);
  const IndexRecordOption asked = option_of(in.options >> 2);
  walk_blocks(in, field, asked);
  walk_documents(in, field, asked);
  walk_seeks(in, field, asked);
  walk_positions(in.positions, in.options);
  return 0;
}
