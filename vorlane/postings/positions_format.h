#pragma once

// Positions of the terms of one field: the field's section of a segment's ".pos" file
// (empty for fields recorded without positions).
//
//   pos_section    := term_positions*
//   term_positions := vint(n) bits:u8^n block^n tail
//   block          := 128 position deltas, unsorted, packed at the block's width
//   tail           := vint(delta)^k                                 k < 128
//
// A document's positions are stored as deltas: its first position unchanged, each further
// one minus the one before. The deltas of all documents of the term are concatenated and
// cut into blocks of 128; the document boundaries come from the term frequencies of the
// postings. Block b starts 16 x (bits[0] + ... + bits[b-1]) bytes after the last width
// byte; the tail follows the last block. A term's `positions_span` in the term dictionary
// covers its term_positions exactly, counted from the start of the section.

#include <cstdint>

namespace vorlane::positions_format {

inline constexpr uint32_t kMaxBlockBits = 32;

}  // namespace vorlane::positions_format
