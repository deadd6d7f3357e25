/*
 * Steps through a term's skip entries while adding up where the current block's bytes and
 * positions start. Each advance() adds the sizes of the block being left before it reads the next
 * entry, so blocks can't be visited out of order or backwards.
 */
#include "vorlane/postings/detail/skip_reader.h"

#include "vorlane/postings/block_codec.h"

namespace vorlane::detail {

Result<SkipReader> SkipReader::open(ByteSpan skip_data, uint32_t doc_freq,
                                    IndexRecordOption option) {
  SkipReader reader;
  reader.skip_data_ = skip_data;
  reader.option_ = option;
  reader.exhausted_ = false;
  reader.remaining_ = doc_freq;
  if (doc_freq >= kBlockLen) VL_TRY(reader.read_entry());
  return reader;
}

Result<void> SkipReader::read_entry() {
  const size_t size = postings_format::skip_entry_size(option_);
  // Stops on skip data that breaks the precondition of open(), rather than reading past its end.
  VL_CHECK(next_entry_ + size <= skip_data_.size(), "skip data shorter than its documents");
  auto entry = postings_format::read_skip_entry(skip_data_.subspan(next_entry_), option_);
  if (!entry.ok()) {
    make_exhausted();
    return std::move(entry).error();
  }
  entry_ = *entry;
  next_entry_ += size;
  in_full_block_ = true;
  return {};
}

void SkipReader::make_exhausted() {
  exhausted_ = true;
  in_full_block_ = false;
  remaining_ = 0;
}

Result<void> SkipReader::advance() {
  if (exhausted_) return {};
  if (!in_full_block_) {
    make_exhausted();
    return {};
  }
  remaining_ -= kBlockLen;
  byte_offset_ += packed_block_bytes(entry_.doc_bits) + packed_block_bytes(entry_.tf_bits);
  position_offset_ += entry_.tf_sum;
  previous_last_doc_ = entry_.last_doc;
  // A doc_freq of 300 counts down to 172 and then 44, the tail. With 256 it reaches 0: an empty
  // tail that takes one more advance() to become exhausted.
  if (remaining_ < kBlockLen) {
    in_full_block_ = false;
    return {};
  }
  return read_entry();
}

Result<bool> SkipReader::seek(DocId target) {
  bool moved = false;
  // The tail reports kEndOfDocs as its last document, so the loop stops there for targets up to
  // kEndOfDocs.
  while (!exhausted_ && last_doc_in_block() < target) {
    VL_TRY(advance());
    moved = true;
  }
  return moved;
}

}  // namespace vorlane::detail
