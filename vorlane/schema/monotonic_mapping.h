#pragma once

#include <bit>
#include <cstdint>

// Order-preserving mappings of numbers to u64: for any a < b, map(a) < map(b) as unsigned
// numbers, so the big-endian bytes of the mapped values sort like the values themselves.
// Terms, stored documents and fast-field columns all use them; each is undone exactly.
namespace vorlane {

inline constexpr uint64_t kHighestBit = uint64_t(1) << 63;

// Flips the sign bit: INT64_MIN -> 0, -1 -> 2^63 - 1, 0 -> 2^63.
constexpr uint64_t i64_to_u64(int64_t v) {
  return uint64_t(v) ^ kHighestBit;
}
constexpr int64_t u64_to_i64(uint64_t v) {
  return int64_t(v ^ kHighestBit);
}

// Negative floats (sign bit set) get all bits inverted, the others get the sign bit set:
// -inf < -1.5 < -0.0 < +0.0 < 1.5 < +inf map to increasing values. NaNs sort outside
// the infinities, by their payload.
constexpr uint64_t f64_to_u64(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  return (bits & kHighestBit) != 0 ? ~bits : bits | kHighestBit;
}
constexpr double u64_to_f64(uint64_t v) {
  return std::bit_cast<double>((v & kHighestBit) != 0 ? v ^ kHighestBit : ~v);
}

constexpr uint64_t bool_to_u64(bool v) {
  return v ? 1 : 0;
}

}  // namespace vorlane
