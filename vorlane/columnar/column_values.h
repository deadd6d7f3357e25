#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "vorlane/columnar/column_type.h"
#include "vorlane/columnar/column_values_format.h"
#include "vorlane/columnar/detail/line.h"
#include "vorlane/core/bytes.h"

namespace vorlane {

// Inclusive bounds [lo, hi] in a column's u64 value space.
struct ValueRange {
  uint64_t lo = 0;
  uint64_t hi = UINT64_MAX;
};

// Read access to the values of one column (layout in column_values_format.h): a u64
// per value index, in constant time. Reading a value is a switch on the codec and a
// bit extraction, with no virtual call, so collectors can call it per document.
// Opening validates the statistics and every length, so no read leaves the data.
// Cheap to copy (shares the data). Immutable; thread-safe.
class ColumnValues {
 public:
  // A column without values.
  ColumnValues() = default;

  // Fails with kDataCorrupted for an unknown codec, truncated statistics, or codec data
  // whose length does not match the statistics.
  static Result<ColumnValues> open(OwnedBytes data);

  // REQUIRES: row < num_vals().
  uint64_t get_val(RowId row) const { return min_ + gcd_ * normalized(row); }
  // out[i] = get_val(rows[i]). REQUIRES: out.size() >= rows.size(), every row < num_vals().
  void get_vals(std::span<const RowId> rows, std::span<uint64_t> out) const;
  // out[i] = get_val(start + i). REQUIRES: start + out.size() <= num_vals().
  void get_range(RowId start, std::span<uint64_t> out) const;

  RowId num_vals() const { return num_vals_; }
  uint64_t min_value() const { return min_; }
  uint64_t max_value() const { return max_; }
  column_values::CodecType codec() const { return codec_; }

  // Appends, in increasing order, the rows of `rows` (clipped to num_vals()) whose value
  // lies in `range`.
  void get_row_ids_for_value_range(ValueRange range, RowRange rows, std::vector<RowId>& out) const;

 private:
  struct Block {
    detail::Line line;
    uint64_t bit_offset = 0;
    uint64_t mask = 0;
    uint8_t width = 0;
  };

  static uint64_t mask_of(uint8_t width) {
    return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
  }
  // `width` bits at `bit_addr` of the packed data; bits past its end read as zero.
  uint64_t unpack(uint64_t bit_addr, uint8_t width, uint64_t mask) const {
    if (width == 0) return 0;
    const uint64_t byte = bit_addr >> 3;
    const uint32_t shift = uint32_t(bit_addr & 7);
    if (byte + 8 <= packed_len_ && shift + width <= 64) {
      uint64_t word;
      std::memcpy(&word, packed_ + byte, 8);
      return (word >> shift) & mask;
    }
    return unpack_slow(bit_addr, mask);
  }
  uint64_t unpack_slow(uint64_t bit_addr, uint64_t mask) const;
  // (value - min) / gcd of a row.
  uint64_t normalized(RowId row) const {
    switch (codec_) {
      case column_values::CodecType::kBitpacked:
        return unpack(uint64_t(row) * width_, width_, mask_);
      case column_values::CodecType::kLinear:
        return line_.eval(row) + unpack(uint64_t(row) * width_, width_, mask_);
      case column_values::CodecType::kBlockwiseLinear: {
        const Block& b = blocks_[row >> column_values::kBlockwiseLinearBlockShift];
        const uint64_t x = row & (column_values::kBlockwiseLinearBlockLen - 1);
        return b.line.eval(x) + unpack(b.bit_offset + x * b.width, b.width, b.mask);
      }
    }
    return 0;
  }
  template <typename F>
  void for_each_normalized(RowRange rows, F&& f) const;

  OwnedBytes data_;  // keeps `packed_` alive
  const uint8_t* packed_ = nullptr;
  size_t packed_len_ = 0;
  column_values::CodecType codec_ = column_values::CodecType::kBitpacked;
  uint64_t min_ = 0;
  uint64_t gcd_ = 1;
  uint64_t amplitude_ = 0;  // (max - min) / gcd
  uint64_t max_ = 0;
  RowId num_vals_ = 0;
  // Bitpacked and linear.
  uint8_t width_ = 0;
  uint64_t mask_ = 0;
  detail::Line line_;
  // Blockwise linear: `blocks_` points into `block_store_`.
  std::shared_ptr<const std::vector<Block>> block_store_;
  const Block* blocks_ = nullptr;
};

}  // namespace vorlane
