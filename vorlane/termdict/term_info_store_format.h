#pragma once

// Term infos of one field, in blocks of 256 consecutive ordinals. Layout:
//
//   store      := meta_len:u64 num_terms:u64 block_meta^num_blocks block_data^num_blocks
//   meta_len   := byte length of all block_meta (39 x num_blocks)
//   block_meta := data_offset:u64   start of the block's data, from the first block_data
//                 reference         the block's first TermInfo, 28-byte form
//                 doc_freq_width:u8 postings_width:u8 positions_width:u8
//   block_data := bits(entry^(k-1) postings_end positions_end)
//   entry      := postings_start - reference postings_start   (postings_width bits)
//                 positions_start - reference positions_start (positions_width bits)
//                 doc_freq                                     (doc_freq_width bits)
//   postings_end, positions_end := the block's last entry's ends, relative to the
//                 reference's starts, at the two offset widths
//
// k is the number of entries of the block (256 except for the last). bits() packs values
// least significant bit first into 64-bit little-endian words; the last partial word keeps
// only the bytes that hold bits, so every block's data starts on a byte. The offset widths
// are the bits needed for the last entry's ends, the doc_freq width those of the largest
// doc_freq of entries 1 to k-1; each is at most 56. An entry's ends are the next entry's
// starts (or the trailing end pair).

#include <cstddef>
#include <cstdint>

namespace vorlane::term_info_store {

inline constexpr uint64_t kBlockLen = 256;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kBlockMetaSize = 8 + 28 + 3;
inline constexpr uint8_t kMaxWidth = 56;

}  // namespace vorlane::term_info_store
