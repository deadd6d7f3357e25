#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vorlane/columnar/column_values_format.h"
#include "vorlane/core/bytes.h"

namespace vorlane {

// The statistics every codec writes first (column_values_format.h).
struct ColumnStats {
  uint64_t min_value = 0;
  uint64_t gcd = 1;        // of all value - min, at least 1
  uint64_t amplitude = 0;  // (max - min) / gcd
  uint64_t num_vals = 0;

  uint64_t max_value() const { return min_value + gcd * amplitude; }
  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

ColumnStats compute_column_stats(std::span<const uint64_t> values);
void write_column_stats(const ColumnStats& stats, Bytes& out);

// The candidates of the engine's numeric columns, in tie-breaking order.
inline constexpr column_values::CodecType kDefaultCodecs[] = {
    column_values::CodecType::kBitpacked, column_values::CodecType::kBlockwiseLinear};

// The size `codec` would take for `values` (statistics and codec data, without the
// codec byte). Exact for bitpacked and linear. For blockwise linear the residuals are
// measured before the division by gcd, and a gcd of 2 or more is credited with
// floor(log2(gcd)) bits per value instead.
uint64_t estimate_column_values(std::span<const uint64_t> values, const ColumnStats& stats,
                                column_values::CodecType codec);

// Appends the codec byte, statistics and data of `codec` for `values`.
void serialize_column_values_with(std::span<const uint64_t> values, const ColumnStats& stats,
                                  column_values::CodecType codec, Bytes& out);

// Appends `values` under the candidate with the smallest estimate (the earlier one on a
// tie) and returns it. Fails with kInvalidArgument "No available applicable codec."
// when `codecs` is empty.
Result<column_values::CodecType> serialize_column_values(
    std::span<const uint64_t> values, Bytes& out,
    std::span<const column_values::CodecType> codecs = kDefaultCodecs);

}  // namespace vorlane
