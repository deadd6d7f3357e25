#pragma once

#include <array>
#include <cstdint>

#include "vorlane/core/write.h"
#include "vorlane/postings/block_codec.h"
#include "vorlane/postings/block_max.h"
#include "vorlane/schema/field_options.h"

namespace vorlane {

// Encodes the postings lists of one field's terms, one term at a time, in the layout of
// postings_format.h: full blocks of 128 documents with their skip entries and block maxima,
// then a vint tail. A term is buffered until close_term() writes it whole. Not thread-safe.
class PostingsSerializer {
 public:
  PostingsSerializer(IndexRecordOption field_option, BlockMaxSelector selector);

  // Starts a term of `doc_freq` documents. Without `record_term_freq` only document ids
  // are written (5-byte skip entries, no frequency blocks).
  void new_term(uint32_t doc_freq, bool record_term_freq);
  // REQUIRES: doc above the term's previous document; term_freq >= 1 when recorded.
  void write_doc(DocId doc, uint32_t term_freq);
  // Writes the term's postings to `out` and returns how many bytes that was.
  // REQUIRES: exactly doc_freq documents were written since new_term.
  Result<uint64_t> close_term(Write& out);

 private:
  void flush_block();

  // Constant after construction
  IndexRecordOption field_option_;
  BlockMaxSelector selector_;
  const BlockCodec& codec_;
  // Per term
  IndexRecordOption term_option_ = IndexRecordOption::kBasic;
  uint32_t doc_freq_ = 0;
  uint32_t written_ = 0;
  DocId last_block_doc_ = 0;  // last document of the last full block
  std::array<DocId, kBlockLen> docs_{};
  std::array<uint32_t, kBlockLen> tfs_{};
  size_t block_len_ = 0;
  Bytes skip_;
  Bytes data_;
  std::array<uint32_t, kBlockLen> scratch_{};
};

// Encodes the positions of one field's terms in the layout of positions_format.h: a term's
// position deltas, all documents concatenated, in blocks of 128 with a vint tail.
// Not thread-safe.
class PositionSerializer {
 public:
  PositionSerializer() : codec_(BlockCodec::best()) {}

  // Appends one document's position deltas (first position unchanged, then differences).
  void write_positions_delta(std::span<const uint32_t> deltas);
  // Writes the term's positions to `out`, returns their byte count and starts a new term.
  Result<uint64_t> close_term(Write& out);

 private:
  void flush_block();

  const BlockCodec& codec_;
  std::array<uint32_t, kBlockLen> buffer_{};
  size_t buffered_ = 0;
  Bytes bits_;
  Bytes blocks_;
  Bytes term_bytes_;
};

}  // namespace vorlane
