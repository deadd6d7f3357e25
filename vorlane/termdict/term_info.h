#pragma once

// Where a term's postings and positions live, and how many documents hold it.
//
// Serialized form (28 bytes, little-endian), used as the reference entry of every
// term-info block:
//
//   term_info := doc_freq:u32 postings_start:u64 postings_len:u32
//                positions_start:u64 positions_len:u32

#include <cstddef>
#include <cstdint>

#include "vorlane/core/bytes.h"

namespace vorlane {

// The ordinal of a term in its field's dictionary: 0 for the smallest key, counting up in
// key order.
using TermOrdinal = uint64_t;

// A half-open byte range [start, end) inside a section.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;

  uint64_t len() const { return end - start; }
  bool empty() const { return end == start; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Per-term record of the term dictionary. `postings_span` counts from the start of the
// field's postings body (after its leading 8-byte token count); `positions_span` from the
// start of the field's positions section, and is empty for fields without positions.
struct TermInfo {
  static constexpr size_t kSerializedSize = 28;

  uint32_t doc_freq = 0;
  ByteRange postings_span;
  ByteRange positions_span;

  // Appends the 28-byte form. A span longer than 2^32 - 1 bytes or with end < start is a
  // programming error that stops the program.
  void serialize(Bytes& out) const;
  // REQUIRES: bytes.size() >= kSerializedSize. Never fails: every 28 bytes decode to
  // some TermInfo (spans whose end would pass 2^64 wrap; readers check spans anyway).
  static TermInfo deserialize(ByteSpan bytes);

  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

}  // namespace vorlane
