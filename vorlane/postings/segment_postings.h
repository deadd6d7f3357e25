#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorlane/postings/block_segment_postings.h"
#include "vorlane/postings/position_reader.h"

namespace vorlane {

// The postings of one term, a document at a time: a cursor over ascending document ids
// with their term frequencies and positions. A new cursor is on its first document;
// kEndOfDocs marks the end (also after corruption, which error() then reports).
// Not thread-safe.
class SegmentPostings {
 public:
  // A cursor over no documents.
  SegmentPostings() = default;
  // Positions are available when `positions` is given (the caller asked for them and
  // the field records them). REQUIRES: without FreqReading::kRead no `positions`: the
  // frequencies locate each document's positions.
  explicit SegmentPostings(BlockSegmentPostings block,
                           std::optional<PositionReader> positions = std::nullopt);

  DocId doc() const { return block_.padded_docs()[cur_]; }
  // Moves to the next document and returns it.
  DocId advance();
  // Copies the current and following documents into `out`, up to its size, and moves past
  // them (DocSet::fill_buffer). Returns how many were copied: fewer only at the end.
  size_t fill_buffer(std::span<DocId> out);
  // DocSet::mark_until, a block at a time.
  DocId mark_until(DocId base, uint64_t horizon, uint64_t* words);
  // Moves to the first document >= target and returns it; stays put when the current
  // document already is. REQUIRES: target <= kEndOfDocs.
  DocId seek(DocId target);
  // The term's frequency in the current document; 1 when frequencies are not read.
  uint32_t term_freq() const { return block_.padded_freqs()[cur_]; }
  uint32_t doc_freq() const { return block_.doc_freq(); }
  // An upper estimate of the number of documents: doc_freq.
  uint32_t size_hint() const { return block_.doc_freq(); }

  bool has_positions() const { return positions_.has_value(); }
  // The positions of the term in the current document, ascending, each plus `offset`
  // (phrase matching aligns terms with it). Empty without positions. Fails with
  // kDataCorrupted when the positions data is shorter than the frequencies promise.
  Result<void> positions_with_offset(uint32_t offset, std::vector<uint32_t>& out);
  Result<void> positions(std::vector<uint32_t>& out) { return positions_with_offset(0, out); }

  // Block-max pruning. shallow_seek moves to the block that may hold `target` without
  // decoding; call seek() (with a target at least as large) before reading doc() again.
  void shallow_seek(DocId target) { block_.shallow_seek(target); }
  DocId last_doc_in_block() const { return block_.last_doc_in_block(); }
  Score block_max_score(const BlockMaxScorer& scorer) { return block_.block_max_score(scorer); }

  const std::optional<Error>& error() const { return block_.error(); }
  BlockSegmentPostings& block_cursor() { return block_; }

 private:
  BlockSegmentPostings block_;
  std::optional<PositionReader> positions_;
  size_t cur_ = 0;  // slot of the current document in the decoded block
  // Positions before slot prefix_slot_ of the block starting at position delta
  // prefix_block_: lets successive documents of a block sum only the new frequencies.
  uint64_t prefix_block_ = UINT64_MAX;
  size_t prefix_slot_ = 0;
  uint64_t prefix_sum_ = 0;
};

}  // namespace vorlane
