#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/postings/postings_format.h"

namespace vorlane::detail {

// Walks the skip entries of one term: which block the postings cursor is in, where its
// bytes start and what its entry says. A term of fewer than 128 documents starts in the
// tail; past the tail the reader is exhausted. Not thread-safe.
class SkipReader {
 public:
  SkipReader() = default;
  // Positioned on the first block. Fails with kDataCorrupted on a corrupt first entry.
  // REQUIRES: skip_data holds exactly doc_freq div 128 entries of skip_entry_size(option).
  static Result<SkipReader> open(ByteSpan skip_data, uint32_t doc_freq, IndexRecordOption option);

  // The current block is a full block described by entry(); otherwise it is the tail of
  // tail_len() documents (or nothing, once exhausted).
  bool in_full_block() const { return in_full_block_; }
  bool exhausted() const { return exhausted_; }
  const postings_format::SkipEntry& entry() const { return entry_; }
  uint32_t tail_len() const { return in_full_block_ || exhausted_ ? 0 : remaining_; }

  // kEndOfDocs for the tail and once exhausted.
  DocId last_doc_in_block() const { return in_full_block_ ? entry_.last_doc : kEndOfDocs; }
  // 0 before the first block.
  DocId last_doc_in_previous_block() const { return previous_last_doc_; }
  // Offset of the current block's bytes within the block area.
  uint64_t byte_offset() const { return byte_offset_; }
  // Number of positions in all the blocks before the current one.
  uint64_t position_offset() const { return position_offset_; }

  // Moves to the next block. Fails (and leaves the reader exhausted) on a corrupt entry.
  Result<void> advance();
  // Moves forward until the current block's last document is >= target; returns whether
  // it moved. Never decodes a block.
  Result<bool> seek(DocId target);
  void make_exhausted();

 private:
  Result<void> read_entry();

  ByteSpan skip_data_;
  IndexRecordOption option_ = IndexRecordOption::kBasic;
  size_t next_entry_ = 0;  // byte offset of the next unread entry
  postings_format::SkipEntry entry_;
  bool in_full_block_ = false;
  bool exhausted_ = true;
  uint32_t remaining_ = 0;  // documents of this block and the ones after it
  DocId previous_last_doc_ = 0;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
};

}  // namespace vorlane::detail
