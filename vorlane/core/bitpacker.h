#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"

// Plain bit packing, shared by the term-info store and the numeric column codecs:
//
//   packed := word* tail
//   word   := u64 little-endian holding the next 64 bits of the stream
//   tail   := the bytes of the last partial word that hold bits, least significant first
//
// Value i of width w occupies bits [i*w, (i+1)*w) of the stream, least significant bit
// first. Width 0 stores nothing.
namespace vorlane {

// The number of bits needed to hold `v` (0 for 0).
inline uint8_t bits_needed(uint64_t v) {
  return v == 0 ? 0 : uint8_t(64 - __builtin_clzll(v));
}

// Appends values to a byte vector. Not thread-safe.
class BitPacker {
 public:
  // REQUIRES: width <= 64 and value < 2^width.
  void write(uint64_t value, uint8_t width, Bytes& out);
  // Writes the pending partial word (only the bytes holding bits). Call once at the end.
  void flush(Bytes& out);
  // Writes the pending bits of the stream and resets it (same as flush).
  void close(Bytes& out) { flush(out); }

 private:
  uint64_t mini_buffer_ = 0;
  uint32_t mini_buffer_written_ = 0;
};

// Reads values of one width from packed bytes. Reads never leave `data`: bits past its
// end read as zero, so a caller that trusts a stored count must check it against
// the data's size first (see `required_bytes`).
class BitUnpacker {
 public:
  explicit BitUnpacker(uint8_t width)
      : width_(width), mask_(width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1) {}

  uint8_t width() const { return width_; }
  uint64_t get(uint64_t index, ByteSpan data) const { return get_at_bit(index * width_, data); }
  // The value of this width that starts at bit `bit_addr`, for streams that interleave
  // values of several widths (same out-of-range rule as `get`).
  uint64_t get_at_bit(uint64_t bit_addr, ByteSpan data) const;
  // Bytes needed to hold `count` values of `width` bits.
  static uint64_t required_bytes(uint64_t count, uint8_t width) { return (count * width + 7) / 8; }

 private:
  uint64_t get_slow(uint64_t bit_addr, ByteSpan data) const;
  uint8_t width_;
  uint64_t mask_;
};

}  // namespace vorlane
