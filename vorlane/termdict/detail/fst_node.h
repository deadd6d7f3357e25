#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"

namespace vorlane::detail {

// One transition as read from a compiled node.
struct FstTransition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t target = 0;
};

// A compiled node decoded in place (fst_format.h). Decoding checks that every byte of the
// node lies inside the node area, so the accessors read only checked bytes; targets are
// checked when a transition is read. Valid while the FST's bytes are.
class FstNode {
 public:
  // Decodes the node at `addr` of `fst` (the whole FST, header to trailer). Returns
  // false when the node does not fit between the header and the trailer or its sizes
  // are impossible.
  bool decode(ByteSpan fst, uint64_t addr);

  bool is_final() const { return is_final_; }
  uint64_t final_output() const { return final_output_; }
  uint32_t num_trans() const { return num_trans_; }
  // Offset of the node's first byte.
  uint64_t start() const { return start_; }

  // The input byte of transition `i`. REQUIRES: i < num_trans().
  uint8_t input(uint32_t i) const;
  // Transition `i`; false when its target lies outside the node area.
  // REQUIRES: i < num_trans().
  bool transition(uint32_t i, FstTransition& out) const;
  // Index of the transition on `byte`, or -1.
  int find_input(uint8_t byte) const;

 private:
  enum class Kind : uint8_t { kEmptyFinal, kOneNext, kOne, kAny };

  uint64_t read_le(uint64_t at, uint8_t nbytes) const;
  bool target_of(uint64_t delta, uint64_t& target) const;

  const uint8_t* data_ = nullptr;
  Kind kind_ = Kind::kEmptyFinal;
  bool is_final_ = true;
  uint8_t osize_ = 0;
  uint8_t dsize_ = 0;
  uint8_t one_input_ = 0;  // kOneNext, kOne
  uint32_t num_trans_ = 0;
  uint64_t final_output_ = 0;
  uint64_t start_ = 0;
  uint64_t one_output_ = 0;  // kOne
  uint64_t one_target_ = 0;  // kOneNext, kOne
  uint64_t inputs_ = 0;      // kAny: offset of the input bytes (last transition first)
  uint64_t table_ = 0;       // kAny: offset of the 256-byte table, 0 when none
};

}  // namespace vorlane::detail
