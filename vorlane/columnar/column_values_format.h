#pragma once

#include <cstddef>
#include <cstdint>

// The values of one column: a sequence of u64 with random access. Numbers of other
// types are stored through their order-preserving mapping to u64. vint is the engine's
// vint (vorlane/core/vint.h); fixed-width integers are little-endian.
//
//   column_values := codec stats codec_data
//   codec         := u8: 0 bitpacked, 1 linear, 2 blockwise linear
//   stats         := vint(min) vint(gcd) vint((max - min) / gcd) vint(num_vals)
//                    gcd: the greatest common divisor of all v - min, at least 1
//
// Every codec stores the normalized values n = (v - min) / gcd, so a reader returns
// min + gcd * n. packed(w) is the bit packing of vorlane/core/bitpacker.h: w bits per
// value, least significant bit first, in 64-bit little-endian words, the last partial
// word cut to the bytes it needs.
//
//   bitpacked     := packed(bits_needed((max - min) / gcd)) of n_0 .. n_num_vals-1
//   linear        := vint(intercept) vint(slope) u8(width) packed(width) of residuals
//   blockwise     := residual_stream block_meta{num_blocks} u32(len of all block_meta)
//   residual_stream := the residuals of every block, each block at its own width, as
//                      one continuous bit stream
//   block_meta    := vint(intercept) vint(slope) u8(width)
//
// Blockwise linear cuts the values into blocks of kBlockwiseLinearBlockLen (the last
// may be shorter); linear treats the whole column as one block. A block's line is
//
//   y(x) = intercept + sext32((slope * x) >> 32)     (u64 arithmetic, wrapping)
//
// for x = 0 .. len - 1, slope in 32.32 fixed point, and sext32 taking the low 32 bits
// as a signed number so that falling lines work. residual_x = n_x - y(x), wrapping,
// and width = bits_needed(largest residual).
namespace vorlane::column_values {

enum class CodecType : uint8_t {
  kBitpacked = 0,
  kLinear = 1,
  kBlockwiseLinear = 2,
};

inline constexpr uint32_t kBlockwiseLinearBlockLen = 512;
inline constexpr uint32_t kBlockwiseLinearBlockShift = 9;

}  // namespace vorlane::column_values
