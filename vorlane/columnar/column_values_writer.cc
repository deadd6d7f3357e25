/*
 * Encodes a sequence of u64 values as a codec byte, statistics and bit-packed data.
 * serialize_column_values computes the statistics once, compares the estimated size of each
 * candidate codec, and has serialize_column_values_with write the winner. For the line-based
 * codecs both estimating and writing go through plan_lines, and no plan is kept between the two,
 * so a chosen line codec is planned again when written. The statistics passed in must belong to
 * the same values, because offsets, divisors and widths are taken from them.
 */
#include "vorlane/columnar/column_values_writer.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "vorlane/columnar/detail/line.h"
#include "vorlane/core/bitpacker.h"
#include "vorlane/core/vint.h"

namespace vorlane {
namespace {

using column_values::CodecType;
using column_values::kBlockwiseLinearBlockLen;

// Encodes into a scratch buffer and keeps just the length, so estimates follow the encoder's own
// rule for the size of a value.
uint64_t vint_len(uint64_t v) {
  uint8_t buf[kMaxVintLen];
  return encode_vint(v, buf);
}

uint64_t packed_len(uint64_t bits) {
  // Rounds up without adding 7 to `bits` first, a sum that could wrap. For 17 bits this gives 2 +
  // 1 = 3 bytes.
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

uint64_t stats_len(const ColumnStats& s) {
  return vint_len(s.min_value) + vint_len(s.gcd) + vint_len(s.amplitude) + vint_len(s.num_vals);
}

struct BlockPlan {
  detail::Line line;
  uint8_t width = 0;
};

// The line and residual width of every block of (v - offset) / divisor.
struct LinearPlan {
  std::vector<BlockPlan> blocks;
  uint64_t residual_bits = 0;
  uint64_t meta_bytes = 0;  // the vints and width byte of every block
};

// `offset` must not exceed the smallest value and `divisor` must not be zero. Empty input yields a
// plan without blocks.
LinearPlan plan_lines(std::span<const uint64_t> values, uint64_t offset, uint64_t divisor,
                      size_t block_len) {
  LinearPlan plan;
  std::vector<uint64_t> block;
  for (size_t start = 0; start < values.size(); start += block_len) {
    const size_t len = std::min(block_len, values.size() - start);
    block.resize(len);
    for (size_t i = 0; i < len; ++i) {
      block[i] = (values[start + i] - offset) / divisor;
    }
    BlockPlan b;
    b.line = detail::Line::fit(block);
    uint64_t max_residual = 0;
    for (size_t x = 0; x < len; ++x) {
      // The subtraction wraps in u64: a value just below its line would give a residual near 2^64
      // and drive the width of the whole block up to 64 bits.
      max_residual = std::max(max_residual, block[x] - b.line.eval(x));
    }
    b.width = bits_needed(max_residual);
    plan.residual_bits += len * b.width;
    plan.meta_bytes += vint_len(b.line.intercept) + vint_len(b.line.slope) + 1;
    plan.blocks.push_back(b);
  }
  return plan;
}

// Packs the residuals of each block of normalized values against the plan's lines.
void pack_residuals(std::span<const uint64_t> values, const ColumnStats& stats,
                    const LinearPlan& plan, size_t block_len, Bytes& out) {
  // One packer serves all blocks and is flushed once at the end, so blocks are not padded to byte
  // boundaries. `block_len` and the divisor must be those the plan was made with, or a residual
  // may not fit its block's width.
  BitPacker packer;
  for (size_t b = 0; b < plan.blocks.size(); ++b) {
    const BlockPlan& block = plan.blocks[b];
    const size_t start = b * block_len;
    const size_t len = std::min(block_len, values.size() - start);
    for (size_t x = 0; x < len; ++x) {
      const uint64_t n = (values[start + x] - stats.min_value) / stats.gcd;
      packer.write(n - block.line.eval(x), block.width, out);
    }
  }
  packer.flush(out);
}

}  // namespace

ColumnStats compute_column_stats(std::span<const uint64_t> values) {
  ColumnStats s;
  s.num_vals = values.size();
  if (values.empty()) return s;
  const auto [min_it, max_it] = std::minmax_element(values.begin(), values.end());
  s.min_value = *min_it;
  // Zero is the neutral start, since gcd(0, x) = x. Values 10, 16, 22 have differences 0, 6, 12,
  // so gcd is 6 and amplitude 12 / 6 = 2. If all values are equal it stays 0 and is raised to 1
  // below, which keeps the later divisions valid.
  uint64_t gcd = 0;
  for (const uint64_t v : values) {
    gcd = std::gcd(gcd, v - s.min_value);
    if (gcd == 1) break;
  }
  s.gcd = std::max<uint64_t>(gcd, 1);
  s.amplitude = (*max_it - s.min_value) / s.gcd;
  return s;
}

void write_column_stats(const ColumnStats& stats, Bytes& out) {
  write_vint(stats.min_value, out);
  write_vint(stats.gcd, out);
  write_vint(stats.amplitude, out);
  write_vint(stats.num_vals, out);
}

uint64_t estimate_column_values(std::span<const uint64_t> values, const ColumnStats& stats,
                                CodecType codec) {
  switch (codec) {
    case CodecType::kBitpacked:
      return stats_len(stats) + packed_len(stats.num_vals * bits_needed(stats.amplitude));
    case CodecType::kLinear: {
      const LinearPlan plan =
          plan_lines(values, stats.min_value, stats.gcd, std::max<size_t>(values.size(), 1));
      // An empty column has no planned block, yet the writer still emits intercept, slope and
      // width, counted as one byte each.
      const uint64_t line_bytes = plan.blocks.empty() ? 3 : plan.meta_bytes;
      return stats_len(stats) + line_bytes + packed_len(plan.residual_bits);
    }
    case CodecType::kBlockwiseLinear: {
      const LinearPlan plan = plan_lines(values, stats.min_value, 1, kBlockwiseLinearBlockLen);
      uint64_t estimate = stats_len(stats) + packed_len(plan.residual_bits) + plan.meta_bytes + 4;
      if (stats.gcd >= 2) {
        // A gcd of 1000 needs 10 bits, so 9 bits per value are credited: 900 bytes for 800 values.
        // The credit is capped at the estimate so that the subtraction cannot wrap.
        const uint64_t saved = uint64_t(bits_needed(stats.gcd) - 1) * stats.num_vals / 8;
        estimate -= std::min(estimate, saved);
      }
      return estimate;
    }
  }
  return UINT64_MAX;
}

void serialize_column_values_with(std::span<const uint64_t> values, const ColumnStats& stats,
                                  CodecType codec, Bytes& out) {
  put_u8(out, uint8_t(codec));
  write_column_stats(stats, out);
  switch (codec) {
    case CodecType::kBitpacked: {
      const uint8_t width = bits_needed(stats.amplitude);
      BitPacker packer;
      for (const uint64_t v : values) {
        packer.write((v - stats.min_value) / stats.gcd, width, out);
      }
      packer.flush(out);
      return;
    }
    case CodecType::kLinear: {
      const size_t block_len = std::max<size_t>(values.size(), 1);
      const LinearPlan plan = plan_lines(values, stats.min_value, stats.gcd, block_len);
      const BlockPlan line = plan.blocks.empty() ? BlockPlan{} : plan.blocks[0];
      write_vint(line.line.intercept, out);
      write_vint(line.line.slope, out);
      put_u8(out, line.width);
      pack_residuals(values, stats, plan, block_len, out);
      return;
    }
    case CodecType::kBlockwiseLinear: {
      const LinearPlan plan =
          plan_lines(values, stats.min_value, stats.gcd, kBlockwiseLinearBlockLen);
      // Residuals go first and the metadata length last, so a reader can step back from the end of
      // the data to find the block metadata.
      pack_residuals(values, stats, plan, kBlockwiseLinearBlockLen, out);
      const size_t meta_start = out.size();
      for (const BlockPlan& block : plan.blocks) {
        write_vint(block.line.intercept, out);
        write_vint(block.line.slope, out);
        put_u8(out, block.width);
      }
      put_u32_le(out, uint32_t(out.size() - meta_start));
      return;
    }
  }
}

Result<CodecType> serialize_column_values(std::span<const uint64_t> values, Bytes& out,
                                          std::span<const CodecType> codecs) {
  if (codecs.empty()) return Error::invalid_argument("No available applicable codec.");
  const ColumnStats stats = compute_column_stats(values);
  CodecType best = codecs[0];
  // Estimates must be strictly below this to win, so `best` keeps its initial candidate if none
  // is.
  uint64_t best_size = UINT64_MAX;
  for (const CodecType codec : codecs) {
    const uint64_t size = estimate_column_values(values, stats, codec);
    if (size < best_size) {
      best = codec;
      best_size = size;
    }
  }
  serialize_column_values_with(values, stats, best, out);
  return best;
}

}  // namespace vorlane
