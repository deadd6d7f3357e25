#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Packs blocks of 128 unsigned 32-bit integers at one bit width (SIMD-BP128 layout):
//
//   block := word{w}                       16 x w bytes; nothing at all for w = 0
//   word  := lane0 lane1 lane2 lane3       four u32 little-endian, one per lane
//
// Value i of the block belongs to lane i mod 4 as that lane's (i div 4)-th value. Each lane
// packs its 32 values least significant bit first into its w words: value m occupies bits
// [m x w, (m + 1) x w) of the lane's bit stream, word k holding bits [32k, 32k + 32).
//
// Sorted blocks pack differences instead of values. The difference of value i is taken
// from value i - 1, and that of value 0 from `previous` (the value before the block):
//   kSorted          d[i] = v[i] - v[i-1]
//   kStrictlySorted  d[i] = v[i] - v[i-1] - 1
// all in wrapping 32-bit arithmetic. A strictly sorted block with no value before it
// passes kNoPrevious, so that its first value is stored unchanged.
namespace vorlane {

inline constexpr size_t kBlockLen = 128;      // values per packed block
inline constexpr uint32_t kMaxBitWidth = 32;  // widths run from 0 to 32

// Bytes of one packed block at `width` bits.
constexpr size_t packed_block_bytes(uint32_t width) {
  return 16 * size_t(width);
}

enum class BlockOrder : uint8_t { kUnsorted, kSorted, kStrictlySorted };

// `previous` of a strictly sorted block that has no value before it: -1 in wrapping
// arithmetic, so that the stored difference of the first value is the value itself.
inline constexpr uint32_t kNoPrevious = 0xFFFFFFFF;

// One implementation of the block layout. The SSE2 and the scalar codec write identical
// bytes and decode identically; `best()` picks the fastest one the build supports.
// Thread-safe (stateless).
class BlockCodec {
 public:
  using NumBitsFn = uint32_t (*)(uint32_t previous, const uint32_t* in);
  using PackFn = void (*)(uint32_t previous, const uint32_t* in, uint8_t* out);
  using UnpackFn = void (*)(uint32_t previous, const uint8_t* in, uint32_t* out);

  struct Table {
    std::string_view name;
    std::array<NumBitsFn, 3> num_bits;                         // by BlockOrder
    std::array<std::array<PackFn, kMaxBitWidth + 1>, 3> pack;  // by BlockOrder, then width
    std::array<std::array<UnpackFn, kMaxBitWidth + 1>, 3> unpack;
  };

  static const BlockCodec& scalar();
  // The SSE2 codec, or nullptr in a build for a target without SSE2.
  static const BlockCodec* sse2();
  static const BlockCodec& best();

  std::string_view name() const { return table_->name; }

  // The width that holds every value (or difference) of the 128 values at `in`.
  uint32_t num_bits(BlockOrder order, uint32_t previous, const uint32_t* in) const {
    return table_->num_bits[size_t(order)](previous, in);
  }
  // Packs 128 values from `in` into packed_block_bytes(width) bytes at `out` and returns
  // that size. Bits of a value (or difference) above `width` are dropped.
  // REQUIRES: width <= 32.
  size_t pack(BlockOrder order, uint32_t previous, const uint32_t* in, uint32_t width,
              uint8_t* out) const {
    table_->pack[size_t(order)][width](previous, in, out);
    return packed_block_bytes(width);
  }
  // Decodes 128 values into `out` from the packed_block_bytes(width) bytes at `in` and
  // returns the number of bytes read. REQUIRES: width <= 32 and that many readable bytes.
  size_t unpack(BlockOrder order, uint32_t previous, const uint8_t* in, uint32_t width,
                uint32_t* out) const {
    table_->unpack[size_t(order)][width](previous, in, out);
    return packed_block_bytes(width);
  }

  explicit constexpr BlockCodec(const Table* table) : table_(table) {}

 private:
  const Table* table_;
};

}  // namespace vorlane
