#pragma once

// Postings of the terms of one field: the field's section of a segment's ".idx" file.
//
//   idx_section   := total_num_tokens:u64 term_postings*
//   term_postings := [skip_data] full_block^n tail          n = doc_freq div 128
//   skip_data     := vint(byte length of the entries) skip_entry^n   only when n >= 1
//   skip_entry    := last_doc:u32 doc_bits:u8 [tf_bits:u8] [tf_sum:u32]
//                    [block_max_fieldnorm_id:u8 block_max_tf:u8]
//   full_block    := doc_block [tf_block]
//   doc_block     := 128 document ids, strictly sorted, packed at the width in doc_bits
//   tf_block      := 128 term frequencies minus one, unsorted, packed at tf_bits
//   tail          := vint(doc delta)^k [vint(tf)^k]              k = doc_freq mod 128
//
// The packed blocks are those of block_codec.h (16 x width bytes each). A term's
// `postings_span` in the term dictionary covers its term_postings exactly, counted from
// the end of total_num_tokens.
//
// * doc_bits: the width in the low 6 bits; bit 6 (kStrictlySortedFlag) set when the block
//   stores each id as its difference from the previous id minus one (always so written);
//   clear, plain differences. The first block of a term stores its first id unchanged; the
//   others start from the last id of the block before.
// * The bracketed parts of an entry depend on what the term records: tf_bits and the two
//   block-max bytes with term frequencies; tf_sum (the number of positions of the block)
//   with positions. An entry is 5, 8 or 12 bytes; a term whose skip data is shorter than
//   8 bytes per entry is read without frequencies.
// * Block max: the field-norm id and min(tf, 255) of the block's best-scoring document; a
//   stored tf of 255 reads as unbounded. Both 0 when the field keeps no field norms.
// * The tail's first delta is taken from the last id of the last full block (from 0 when
//   there is none) and is a plain difference; tail frequencies are stored unchanged.

#include <cstddef>
#include <cstdint>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/schema/field_options.h"

namespace vorlane::postings_format {

inline constexpr uint8_t kStrictlySortedFlag = 0x40;  // written to disk, never change
inline constexpr uint8_t kBitWidthMask = 0x3F;
inline constexpr uint32_t kMaxStoredBlockMaxTf = 255;
// A stored block-max term frequency of 255 stands for any frequency from 255 up.
inline constexpr uint32_t kUnboundedTf = 0xFFFFFFFF;

// Bytes of one skip entry for the postings' record level.
constexpr size_t skip_entry_size(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::kBasic:
      return 5;
    case IndexRecordOption::kFreq:
      return 8;
    case IndexRecordOption::kPosition:
      return 12;
  }
  return 5;
}

// One decoded skip entry: what a reader needs to know of a full block before decoding it.
struct SkipEntry {
  DocId last_doc = 0;
  uint8_t doc_bits = 0;  // width of the document ids, 0..32
  bool strictly_sorted = true;
  uint8_t tf_bits = 0;  // 0 without frequencies
  uint32_t tf_sum = 0;  // 0 without positions
  uint8_t block_max_fieldnorm_id = 0;
  uint32_t block_max_tf = 0;  // kUnboundedTf when stored as 255

  friend bool operator==(const SkipEntry&, const SkipEntry&) = default;
};

// Appends one entry of `skip_entry_size(option)` bytes. block_max_tf is stored capped at
// 255. REQUIRES: doc_bits, tf_bits <= 32.
void write_skip_entry(const SkipEntry& entry, IndexRecordOption option, Bytes& out);

// Decodes the entry at the front of `bytes`. Fails with kDataCorrupted when a width is
// above 32. REQUIRES: bytes.size() >= skip_entry_size(option).
Result<SkipEntry> read_skip_entry(ByteSpan bytes, IndexRecordOption option);

}  // namespace vorlane::postings_format
