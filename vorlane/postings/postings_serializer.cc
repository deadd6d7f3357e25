/*
 * Packs one term at a time into blocks of 128 values, with separate encoders for postings and
 * positions. Full blocks are packed as soon as they fill up, and the remainder becomes vints when
 * the term closes. Output is held back until then because skip entries, or block widths, come
 * before the blocks but are known only after the last one. The postings encoder is reset by
 * new_term, the positions encoder by its own close_term.
 */
#include "vorlane/postings/postings_serializer.h"

#include "vorlane/core/vint.h"
#include "vorlane/postings/postings_format.h"

namespace vorlane {

PostingsSerializer::PostingsSerializer(IndexRecordOption field_option, BlockMaxSelector selector)
    : field_option_(field_option), selector_(std::move(selector)), codec_(BlockCodec::best()) {}

void PostingsSerializer::new_term(uint32_t doc_freq, bool record_term_freq) {
  // A term without frequencies is encoded as basic even in a field that records more, which also
  // sets the size of its skip entries.
  term_option_ = record_term_freq ? field_option_ : IndexRecordOption::kBasic;
  if (has_freq(term_option_)) selector_.new_term(doc_freq);
  doc_freq_ = doc_freq;
  written_ = 0;
  last_block_doc_ = 0;
  block_len_ = 0;
  skip_.clear();
  data_.clear();
}

void PostingsSerializer::write_doc(DocId doc, uint32_t term_freq) {
  // The previous document is in docs_ while a block fills, but in last_block_doc_ right after a
  // flush. A term's first document has no predecessor, so id 0 is accepted there.
  VL_CHECK(block_len_ == 0 ? written_ == 0 || doc > last_block_doc_ : doc > docs_[block_len_ - 1],
           "postings documents out of order");
  VL_CHECK(!has_freq(term_option_) || term_freq >= 1, "term frequency 0");
  docs_[block_len_] = doc;
  tfs_[block_len_] = term_freq;
  ++written_;
  if (++block_len_ == kBlockLen) flush_block();
}

void PostingsSerializer::flush_block() {
  postings_format::SkipEntry entry;
  // The count already includes this block's last document, so it equals 128 only for the term's
  // first block. Passing 0 as the previous id would not work there: ids are stored as the
  // difference minus one, which leaves no value for a first id of 0.
  const uint32_t previous = written_ == kBlockLen ? kNoPrevious : last_block_doc_;
  entry.doc_bits = uint8_t(codec_.num_bits(BlockOrder::kStrictlySorted, previous, docs_.data()));
  entry.last_doc = docs_[kBlockLen - 1];
  size_t at = data_.size();
  data_.resize(at + packed_block_bytes(entry.doc_bits));
  codec_.pack(BlockOrder::kStrictlySorted, previous, docs_.data(), entry.doc_bits,
              data_.data() + at);
  if (has_freq(term_option_)) {
    // Summed in 64 bits, since 128 frequencies of 32 bits each can exceed 32 bits; the check below
    // comes before the narrowing.
    uint64_t tf_sum = 0;
    for (size_t i = 0; i < kBlockLen; ++i) {
      // Frequencies are at least 1, so one is subtracted to save width: 1 to 4 become 0 to 3 and
      // fit in 2 bits. The sum uses the unreduced values, because it counts positions.
      scratch_[i] = tfs_[i] - 1;
      tf_sum += tfs_[i];
    }
    VL_CHECK(tf_sum <= UINT32_MAX, "more than 2^32 - 1 positions in one block");
    entry.tf_sum = uint32_t(tf_sum);
    entry.tf_bits = uint8_t(codec_.num_bits(BlockOrder::kUnsorted, 0, scratch_.data()));
    at = data_.size();
    data_.resize(at + packed_block_bytes(entry.tf_bits));
    codec_.pack(BlockOrder::kUnsorted, 0, scratch_.data(), entry.tf_bits, data_.data() + at);
    std::tie(entry.block_max_fieldnorm_id, entry.block_max_tf) = selector_.select(docs_, tfs_);
  }
  postings_format::write_skip_entry(entry, term_option_, skip_);
  last_block_doc_ = entry.last_doc;
  block_len_ = 0;
}

Result<uint64_t> PostingsSerializer::close_term(Write& out) {
  VL_CHECK(written_ == doc_freq_, "term written with " + std::to_string(written_) +
                                      " documents, announced " + std::to_string(doc_freq_));
  // With no full block this is still 0, so the first delta is the id itself. After a block ending
  // at 500, tail documents 503 and 510 are written as 3 and 7.
  DocId previous = last_block_doc_;
  for (size_t i = 0; i < block_len_; ++i) {
    write_vint(docs_[i] - previous, data_);
    previous = docs_[i];
  }
  if (has_freq(term_option_)) {
    for (size_t i = 0; i < block_len_; ++i)
      write_vint(tfs_[i], data_);
  }
  uint64_t written = data_.size();
  // Below 128 documents even the skip length is left out, which a reader can tell from doc_freq. A
  // term of 300 documents with positions has 2 entries, 24 bytes, and a tail of 44.
  if (doc_freq_ >= kBlockLen) {
    Bytes skip_len;
    write_vint(skip_.size(), skip_len);
    VL_TRY(out.write(skip_len));
    VL_TRY(out.write(skip_));
    written += skip_len.size() + skip_.size();
  }
  VL_TRY(out.write(data_));
  block_len_ = 0;
  return written;
}

// Blocks ignore document boundaries: after documents with 100 and 50 deltas, the first block holds
// 28 of the second document's and 22 stay buffered.
void PositionSerializer::write_positions_delta(std::span<const uint32_t> deltas) {
  for (const uint32_t delta : deltas) {
    buffer_[buffered_] = delta;
    if (++buffered_ == kBlockLen) flush_block();
  }
}

void PositionSerializer::flush_block() {
  const uint32_t bits = codec_.num_bits(BlockOrder::kUnsorted, 0, buffer_.data());
  bits_.push_back(uint8_t(bits));
  const size_t at = blocks_.size();
  blocks_.resize(at + packed_block_bytes(bits));
  codec_.pack(BlockOrder::kUnsorted, 0, buffer_.data(), bits, blocks_.data() + at);
  buffered_ = 0;
}

Result<uint64_t> PositionSerializer::close_term(Write& out) {
  term_bytes_.clear();
  write_vint(bits_.size(), term_bytes_);
  put_bytes(term_bytes_, bits_);
  put_bytes(term_bytes_, blocks_);
  // The tail has no count of its own. PositionReader decodes until the term's bytes run out, so
  // the length returned here must be exact.
  for (size_t i = 0; i < buffered_; ++i)
    write_vint(buffer_[i], term_bytes_);
  bits_.clear();
  blocks_.clear();
  buffered_ = 0;
  VL_TRY(out.write(term_bytes_));
  return uint64_t(term_bytes_.size());
}

}  // namespace vorlane
