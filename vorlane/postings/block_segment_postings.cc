/*
 * Reads one term's postings by pairing a skip reader, which knows where each block starts and
 * ends, with a codec that unpacks the block into two fixed arrays. open() splits the term's bytes
 * into skip data and block area; moves change only the skip reader and clear loaded_, and the next
 * load_block() decodes whatever block it stands on. Decoding checks the bytes against the skip
 * entry, and a failure goes through fail(), which turns the cursor into an exhausted one and keeps
 * the cause. The block-max cache shares this life cycle: it is dropped on a move, on a decode and
 * on failure.
 */
#include "vorlane/postings/block_segment_postings.h"

#include <algorithm>

#include "vorlane/core/log.h"
#include "vorlane/core/vint.h"

namespace vorlane {

// Counts as loaded with padding in each slot, so load_block() returns at once and seek() answers
// slot 0.
BlockSegmentPostings::BlockSegmentPostings() : codec_(&BlockCodec::best()) {
  skip_.make_exhausted();
  docs_.fill(kEndOfDocs);
  freqs_.fill(1);
  loaded_ = true;
}

Result<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, OwnedBytes data,
                                                        IndexRecordOption field_option,
                                                        IndexRecordOption requested) {
  BlockSegmentPostings postings;
  postings.doc_freq_ = doc_freq;
  // The remainder of this division is the tail, which has no skip entry. With doc_freq 300 there
  // are 2 full blocks and a tail of 44; below 128 there is no skip length to read at all.
  const uint64_t num_blocks = doc_freq / kBlockLen;
  ByteSpan rest = data.span();
  ByteSpan skip_data;
  if (num_blocks > 0) {
    VL_TRY_ASSIGN(const uint64_t skip_len, read_vint(rest));
    if (skip_len > rest.size()) {
      return Error::data_corrupted("postings skip data of " + std::to_string(skip_len) +
                                   " bytes runs past the " + std::to_string(rest.size()) +
                                   " bytes of the term");
    }
    skip_data = rest.first(skip_len);
    rest = rest.subspan(skip_len);
  }
  // Terms written without frequencies have 5-byte entries even in a field that has them.
  IndexRecordOption option = field_option;
  // With no full blocks both sides are 0 and the field's option stands; decode_tail() then finds
  // out from the leftover bytes whether frequencies were written.
  if (skip_data.size() < postings_format::skip_entry_size(IndexRecordOption::kFreq) * num_blocks) {
    option = IndexRecordOption::kBasic;
  }
  if (skip_data.size() != postings_format::skip_entry_size(option) * num_blocks) {
    return Error::data_corrupted("postings skip data of " + std::to_string(skip_data.size()) +
                                 " bytes does not hold " + std::to_string(num_blocks) +
                                 " entries of " +
                                 std::to_string(postings_format::skip_entry_size(option)));
  }
  VL_TRY_ASSIGN(postings.skip_, detail::SkipReader::open(skip_data, doc_freq, option));
  postings.record_option_ = option;
  postings.freq_reading_ = !has_freq(option)      ? FreqReading::kNone
                           : !has_freq(requested) ? FreqReading::kSkip
                                                  : FreqReading::kRead;
  postings.data_ = std::move(data);
  postings.block_area_ = rest;
  // The default constructor left the cursor marked as loaded; clearing this makes the first access
  // decode the first block.
  postings.loaded_ = false;
  return postings;
}

size_t BlockSegmentPostings::block_len() const {
  return skip_.in_full_block() ? kBlockLen : skip_.tail_len();
}

// To be called after each successful change of block: without it docs() would return the previous
// block's documents and block_max_score() its bound.
void BlockSegmentPostings::moved() {
  loaded_ = false;
  block_max_.reset();
}

void BlockSegmentPostings::fail(Error error) {
  // The first cause is the one logged and kept; later failures leave it in place.
  if (!error_) {
    logger("vorlane::postings")->warn("corrupt postings: {}", error.to_string());
    error_ = std::move(error);
  }
  // Exhausting the skip reader makes further moves do nothing, and the padding wipes out a
  // half-decoded block, so seek() and docs() show no documents from damaged bytes.
  skip_.make_exhausted();
  docs_.fill(kEndOfDocs);
  freqs_.fill(1);
  loaded_ = true;
  block_max_.reset();
}

void BlockSegmentPostings::advance() {
  if (auto moved_ok = skip_.advance(); !moved_ok.ok()) {
    fail(std::move(moved_ok).error());
    return;
  }
  moved();
}

void BlockSegmentPostings::shallow_seek(DocId target) {
  auto seeked = skip_.seek(target);
  if (!seeked.ok()) {
    fail(std::move(seeked).error());
  } else if (*seeked) {
    moved();
  }
}

size_t BlockSegmentPostings::seek(DocId target) {
  shallow_seek(target);
  load_block();
  // Branch-free lower bound over the 128 slots: the tail's padding with kEndOfDocs and a
  // full block ending at or after `target` keep the answer inside the block.
  size_t start = 0;
  // The steps 64, 32, ... 1 add up to 127, so the slot stays in range. If exactly the first 5
  // documents are below target, the step of 4 is taken, 2 is refused and 1 is taken, giving slot
  // 5.
  for (size_t half = kBlockLen / 2; half > 0; half /= 2) {
    start += docs_[start + half - 1] < target ? half : 0;
  }
  return start;
}

void BlockSegmentPostings::load_block() {
  if (loaded_) return;
  // Set before decoding, so a block is tried once even when it turns out to be corrupt.
  loaded_ = true;
  block_max_.reset();  // a decoded tail has an exact maximum
  if (skip_.in_full_block()) {
    decode_full_block();
  } else if (!skip_.exhausted()) {
    decode_tail();
  } else {
    docs_.fill(kEndOfDocs);
  }
}

void BlockSegmentPostings::decode_full_block() {
  const postings_format::SkipEntry& entry = skip_.entry();
  const uint64_t offset = skip_.byte_offset();
  const uint64_t doc_bytes = packed_block_bytes(entry.doc_bits);
  const uint64_t tf_bytes = packed_block_bytes(entry.tf_bits);
  // The offset is tested first so that the subtraction can't wrap below zero.
  if (offset > block_area_.size() || doc_bytes + tf_bytes > block_area_.size() - offset) {
    fail(Error::data_corrupted("postings block at byte " + std::to_string(offset) +
                               " runs past the " + std::to_string(block_area_.size()) +
                               " bytes of the term"));
    return;
  }
  const uint8_t* at = block_area_.data() + offset;
  const DocId previous = skip_.last_doc_in_previous_block();
  // Strict deltas are stored less one, so a plain previous of 0 could not yield document 0. A
  // valid full block ends at 127 or later, so a previous of 0 means that no block came before.
  if (entry.strictly_sorted) {
    codec_->unpack(BlockOrder::kStrictlySorted, previous == 0 ? kNoPrevious : previous, at,
                   entry.doc_bits, docs_.data());
  } else {
    codec_->unpack(BlockOrder::kSorted, previous, at, entry.doc_bits, docs_.data());
    // Deltas of 0 are representable here (this writer never makes such blocks): a
    // repeated document is damage.
    for (size_t i = previous == 0 ? 1 : 0; i < kBlockLen; ++i) {
      if (docs_[i] <= (i == 0 ? previous : docs_[i - 1])) {
        fail(Error::data_corrupted("postings block repeats document " + std::to_string(docs_[i])));
        return;
      }
    }
  }
  // Seeking trusts the entry's last document without decoding, so a block that ends elsewhere
  // could make a seek stop at the wrong block.
  if (docs_[kBlockLen - 1] != entry.last_doc) {
    fail(Error::data_corrupted("postings block ends at document " +
                               std::to_string(docs_[kBlockLen - 1]) + ", its skip entry says " +
                               std::to_string(entry.last_doc)));
    return;
  }
  if (freq_reading_ == FreqReading::kRead) {
    codec_->unpack(BlockOrder::kUnsorted, 0, at + doc_bytes, entry.tf_bits, freqs_.data());
    // Strictly sorted blocks store each frequency less one: a stored 2 means 3.
    if (entry.strictly_sorted) {
      for (uint32_t& tf : freqs_)
        ++tf;
    }
  } else {
    freqs_.fill(1);
  }
}

// The tail holds all its document deltas as vints, then all its frequencies. After a previous
// document of 130, deltas 5 and 2 give 135 and 137.
void BlockSegmentPostings::decode_tail() {
  const size_t len = skip_.tail_len();
  const uint64_t offset = skip_.byte_offset();
  if (offset > block_area_.size()) {
    fail(Error::data_corrupted("postings tail at byte " + std::to_string(offset) +
                               " starts past the " + std::to_string(block_area_.size()) +
                               " bytes of the term"));
    return;
  }
  ByteSpan rest = block_area_.subspan(offset);
  DocId doc = skip_.last_doc_in_previous_block();
  for (size_t i = 0; i < len; ++i) {
    auto delta = read_vint(rest);
    if (!delta.ok()) {
      fail(std::move(delta).error());
      return;
    }
    // Only the term's very first document may have a delta of 0 (document 0); a damaged
    // tail must not repeat a document or wrap past the last one.
    if ((*delta == 0 && (i > 0 || doc > 0)) || *delta >= uint64_t(kEndOfDocs) - doc) {
      fail(Error::data_corrupted("postings tail documents out of order"));
      return;
    }
    // The check above keeps the sum below kEndOfDocs, so a real document can't be mistaken for
    // padding.
    doc += DocId(*delta);
    docs_[i] = doc;
  }
  // Clears what a longer earlier block left behind; the search in seek() reads these slots.
  std::fill(docs_.begin() + len, docs_.end(), kEndOfDocs);
  freqs_.fill(1);
  // A term written without frequencies in a field that has them leaves no tail frequencies.
  if (freq_reading_ == FreqReading::kRead && !rest.empty()) {
    for (size_t i = 0; i < len; ++i) {
      auto tf = read_vint(rest);
      if (!tf.ok()) {
        fail(std::move(tf).error());
        return;
      }
      freqs_[i] = uint32_t(*tf);
    }
  }
}

Score BlockSegmentPostings::block_max_score(const BlockMaxScorer& scorer) {
  // The cache does not record which scorer filled it, so callers must keep to one scorer until the
  // cursor moves.
  if (block_max_) return *block_max_;
  Score score = 0.0f;
  if (skip_.in_full_block()) {
    const postings_format::SkipEntry& entry = skip_.entry();
    // A stored frequency of 0 is no real document's: the field keeps no field norms and
    // the block has no maximum, so only the term's bound is safe.
    score = has_freq(record_option_) && entry.block_max_tf > 0
                ? scorer.score(entry.block_max_fieldnorm_id, entry.block_max_tf)
                : scorer.max_score();
  } else if (skip_.exhausted()) {
    score = 0.0f;
  } else if (!loaded_) {
    // Finding the exact maximum would mean decoding the tail. This looser bound is cached too,
    // which is why load_block() resets the cache.
    score = scorer.max_score();
  } else {
    for (size_t i = 0; i < skip_.tail_len(); ++i) {
      score = std::max(score, scorer.score(scorer.fieldnorm_id(docs_[i]), freqs_[i]));
    }
  }
  block_max_ = score;
  return score;
}

}  // namespace vorlane
