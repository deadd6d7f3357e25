#pragma once

// Finite state transducer from byte-string keys to u64 outputs. The output of a key is the
// sum of the outputs of the transitions along its path plus the final output of the node
// where it ends. Layout:
//
//   fst     := version:u64 type:u64 node* num_keys:u64 root_addr:u64
//   version := 2 (1 is read too)        type := 0
//
// A node's address is the offset of its last byte, the state byte, and a node is decoded
// backwards from there. Address 0 is the empty final node (final, no transitions, output
// 0); it is never written. Nodes are written children first, so every transition points
// to a smaller address. An FST without keys is exactly 32 bytes with root_addr 0.
//
// Nodes, bytes in file order (the state byte last). `input?` is present only when the
// transition's byte has no common-input code (code 0); codes 1 to 63 stand for the bytes
// of kCommonInputs in order. Multi-byte numbers are little-endian of the given byte size.
//
//   one_next := input? state             state = 0b11cccccc
//     one transition, output 0, not final, to the node written immediately before
//     (target = this node's start - 1)
//   one      := output[o]? delta[d] sizes input? state     state = 0b10cccccc
//     one transition, not final; output present only when non-zero;
//     sizes = o | d << 4; delta = this node's start - target, 0 for the empty final node
//   any      := final_output[o]? output[o]^n delta[d]^n input^n table? sizes count? state
//     state = final << 6 | (n if 1 <= n <= 63 else 0); count = n (256 written as 1),
//     present when n is 0 or 64 and more; outputs, deltas and inputs in reverse
//     transition order; final_output present when final and o > 0; o = 0 when every
//     output and the final output are 0, else the largest byte size among them;
//     d = the largest byte size of the deltas; table (n > 32) = 256 bytes: for each byte
//     value the index of its transition, 255 when none
//
// A byte size is the fewest bytes (1 to 8) that hold the value. Transitions are ordered by
// increasing input byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlane::fst {

inline constexpr uint64_t kVersion = 2;
inline constexpr uint64_t kOldestReadableVersion = 1;
inline constexpr uint64_t kType = 0;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kTrailerSize = 16;
inline constexpr size_t kEmptySize = kHeaderSize + kTrailerSize;
inline constexpr uint64_t kEmptyAddress = 0;

// State byte tags: written to disk, never change.
inline constexpr uint8_t kStateOneNext = 0b1100'0000;
inline constexpr uint8_t kStateOne = 0b1000'0000;
inline constexpr uint8_t kStateAnyFinal = 0b0100'0000;
inline constexpr uint8_t kCodeMask = 0b0011'1111;
// Nodes with more transitions than this carry the 256-byte input table.
inline constexpr uint32_t kTableThreshold = 32;
inline constexpr uint8_t kNoTransition = 255;

// The 63 most frequent key bytes, most frequent first; a byte's code is its index + 1.
// Written to disk, never reorder.
inline constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(kCommonInputs.size() == 63);

inline constexpr std::array<uint8_t, 256> kCommonCodes = [] {
  std::array<uint8_t, 256> codes{};
  for (size_t i = 0; i < kCommonInputs.size(); ++i) {
    codes[uint8_t(kCommonInputs[i])] = uint8_t(i + 1);
  }
  return codes;
}();

// The code of `byte`, 0 when it is not common.
inline uint8_t common_code(uint8_t byte) {
  return kCommonCodes[byte];
}
// REQUIRES: 1 <= code <= 63.
inline uint8_t common_input(uint8_t code) {
  return uint8_t(kCommonInputs[code - 1]);
}

// The fewest bytes (1 to 8) that hold `v`.
inline uint8_t pack_size(uint64_t v) {
  uint8_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0)
    ++n;
  return n;
}

}  // namespace vorlane::fst
