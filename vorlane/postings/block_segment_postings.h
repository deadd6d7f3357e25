#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/postings/block_codec.h"
#include "vorlane/postings/block_max.h"
#include "vorlane/postings/detail/skip_reader.h"
#include "vorlane/schema/field_options.h"

namespace vorlane {

// How a postings reader treats the term frequencies of a term.
enum class FreqReading : uint8_t {
  kNone,  // the postings hold none
  kSkip,  // held but not wanted: frequency blocks are stepped over
  kRead,
};

// A cursor over the postings of one term, a block of 128 documents at a time: the full
// blocks that skip entries describe, then the tail. Blocks are decoded lazily, once, with
// one unpacking call; moves along the skip data decode nothing.
//
// Corrupt postings (a block that runs past the term's bytes, a width above 32, a block
// whose last id disagrees with its skip entry, a broken vint) never read out of bounds:
// the cursor stops as if exhausted and error() holds the cause. Not thread-safe.
class BlockSegmentPostings {
 public:
  // An exhausted cursor over no documents.
  BlockSegmentPostings();

  // Opens the postings of a term from its postings range and doc_freq. `field_option` is
  // what the field records; `requested` what the caller wants (frequencies are skipped when
  // it asks for basic postings). Fails with kDataCorrupted (or "Reach end of buffer while
  // reading VInt") when the skip data is cut or does not match doc_freq. The cursor keeps
  // `data`'s storage alive.
  static Result<BlockSegmentPostings> open(uint32_t doc_freq, OwnedBytes data,
                                           IndexRecordOption field_option,
                                           IndexRecordOption requested);

  uint32_t doc_freq() const { return doc_freq_; }
  // What the postings hold for this term: the field's option, or basic for a term whose
  // skip entries carry no frequencies.
  IndexRecordOption record_option() const { return record_option_; }
  FreqReading freq_reading() const { return freq_reading_; }

  // Documents of the current block: 128 in a full block, fewer in the tail, none once
  // exhausted.
  size_t block_len() const;
  bool exhausted() const { return skip_.exhausted(); }
  // The current block decoded; views stay valid until the cursor moves.
  std::span<const DocId> docs() {
    load_block();
    return std::span(docs_).first(block_len());
  }
  // Term frequencies of docs(); all 1 unless frequencies are read.
  std::span<const uint32_t> freqs() {
    load_block();
    return std::span(freqs_).first(block_len());
  }
  // All 128 slots of the decoded block; slots past the tail hold kEndOfDocs.
  // REQUIRES: load_block() since the last move.
  const std::array<DocId, kBlockLen>& padded_docs() const { return docs_; }
  const std::array<uint32_t, kBlockLen>& padded_freqs() const { return freqs_; }

  // Decodes the current block if it is not yet.
  void load_block();
  // Moves to the next block (decoded on first use).
  void advance();
  // Moves to the block that may hold `target` (without decoding the blocks passed), decodes
  // it and returns the slot of its first document >= target. REQUIRES: target <= kEndOfDocs.
  size_t seek(DocId target);
  // Moves like seek() but decodes nothing.
  void shallow_seek(DocId target);

  // The last document of the current block; kEndOfDocs in the tail and once exhausted.
  DocId last_doc_in_block() const { return skip_.last_doc_in_block(); }
  // Positions held by the blocks before the current one.
  uint64_t position_offset() const { return skip_.position_offset(); }

  // An upper bound of the scores of the current block's documents: the stored block max of
  // a full block, the exact maximum of a decoded tail, else scorer.max_score(). Cached
  // until the cursor moves.
  Score block_max_score(const BlockMaxScorer& scorer);

  // The corruption met while moving or decoding, if any.
  const std::optional<Error>& error() const { return error_; }

 private:
  void moved();
  void fail(Error error);
  void decode_full_block();
  void decode_tail();

  uint32_t doc_freq_ = 0;
  IndexRecordOption record_option_ = IndexRecordOption::kBasic;
  FreqReading freq_reading_ = FreqReading::kNone;
  OwnedBytes data_;
  ByteSpan block_area_;
  detail::SkipReader skip_;
  const BlockCodec* codec_;
  bool loaded_ = false;
  std::optional<Score> block_max_;
  std::optional<Error> error_;
  std::array<DocId, kBlockLen> docs_;
  std::array<uint32_t, kBlockLen> freqs_;
};

}  // namespace vorlane
