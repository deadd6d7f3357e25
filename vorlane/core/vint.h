#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"

// The engine's variable-length unsigned integer:
//
//   vint := group* last_group
//   group      := byte with high bit 0, carrying 7 bits (least significant group first)
//   last_group := byte with high bit 1, carrying the 7 most significant bits
//
// 0 -> 80, 127 -> FF, 128 -> 00 81, 300 -> 2C 82. At most 10 bytes for a u64.
namespace vorlane {

inline constexpr size_t kMaxVintLen = 10;

void write_vint(uint64_t value, Bytes& out);
// Encodes into `buf` (at least kMaxVintLen bytes) and returns the length.
size_t encode_vint(uint64_t value, uint8_t* buf);
// Fails with "Reach end of buffer while reading VInt" when the data ends before the
// last byte, or when more than kMaxVintLen bytes carry no stop bit.
Result<uint64_t> read_vint(ByteReader& in);
Result<uint32_t> read_vint_u32(ByteReader& in);
// Reads from the front of `data` and advances it.
Result<uint64_t> read_vint(ByteSpan& data);

}  // namespace vorlane
