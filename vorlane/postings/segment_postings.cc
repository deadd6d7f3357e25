#include "vorlane/postings/segment_postings.h"

#include <algorithm>

namespace vorlane {

SegmentPostings::SegmentPostings(BlockSegmentPostings block,
                                 std::optional<PositionReader> positions)
    : block_(std::move(block)), positions_(std::move(positions)) {
  VL_CHECK(!positions_ || block_.freq_reading() == FreqReading::kRead,
           "positions without term frequencies");
  block_.load_block();
}

DocId SegmentPostings::advance() {
  if (cur_ + 1 < block_.block_len()) {
    ++cur_;
  } else if (!block_.exhausted()) {
    block_.advance();
    block_.load_block();
    cur_ = 0;
  } else {
    cur_ = 0;
  }
  return doc();
}

size_t SegmentPostings::fill_buffer(std::span<DocId> out) {
  size_t n = 0;
  while (n < out.size() && doc() != kEndOfDocs) {
    const size_t len = block_.block_len();
    if (cur_ + 1 >= len) {
      // The block's last document: advance() loads the next block.
      out[n++] = doc();
      advance();
      continue;
    }
    const size_t take = std::min(len - 1 - cur_, out.size() - n);
    std::copy_n(block_.padded_docs().begin() + cur_, take, out.begin() + long(n));
    n += take;
    cur_ += take;
  }
  return n;
}

DocId SegmentPostings::mark_until(DocId base, uint64_t horizon, uint64_t* words) {
  for (;;) {
    const std::array<DocId, kBlockLen>& docs = block_.padded_docs();
    const size_t len = block_.block_len();
    // Slots within the block by index; the block's last goes through advance(), which
    // loads the next block (or ends).
    for (;;) {
      const DocId doc = docs[cur_];
      if (doc >= horizon) return doc;
      const uint32_t delta = doc - base;
      words[delta / 64] |= uint64_t{1} << (delta % 64);
      if (cur_ + 1 >= len) break;
      ++cur_;
    }
    advance();
  }
}

DocId SegmentPostings::seek(DocId target) {
  // After a shallow seek the slots still hold the block left behind, whose documents all
  // lie below the new block's, so this test only passes for the current block.
  if (doc() >= target) return doc();
  cur_ = block_.seek(target);
  return doc();
}

Result<void> SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) {
  out.clear();
  if (!positions_ || block_.exhausted()) return {};
  const uint64_t block_start = block_.position_offset();
  const auto& freqs = block_.padded_freqs();
  if (prefix_block_ != block_start || prefix_slot_ > cur_) {
    prefix_block_ = block_start;
    prefix_slot_ = 0;
    prefix_sum_ = 0;
  }
  for (; prefix_slot_ < cur_; ++prefix_slot_)
    prefix_sum_ += freqs[prefix_slot_];
  const uint64_t position = block_start + prefix_sum_;
  // Sized only after the check: a corrupt frequency must not allocate gigabytes.
  if (position > positions_->max_deltas() || freqs[cur_] > positions_->max_deltas() - position) {
    return Error::data_corrupted("document with " + std::to_string(freqs[cur_]) +
                                 " positions from delta " + std::to_string(position) +
                                 " of a term with at most " +
                                 std::to_string(positions_->max_deltas()));
  }
  out.resize(freqs[cur_]);
  return positions_->read(position, out, offset);
}

}  // namespace vorlane
