/*
 * Reads columns of u64 values stored as min + gcd * n, where n is a normalized number that is
 * bit-packed directly or as a correction added to a line. open() parses the header, checks the
 * packed length against the value count and bit widths, and sets up the pointers and masks that
 * the reads use. The bulk reads choose the codec once per call and then loop over the rows. Range
 * searches move the bounds into the normalized space instead of restoring each value.
 */
#include "vorlane/columnar/column_values.h"

#include <algorithm>

#include "vorlane/core/bitpacker.h"
#include "vorlane/core/vint.h"

namespace vorlane {
namespace {

using column_values::CodecType;
using column_values::kBlockwiseLinearBlockLen;

Error corrupted(const std::string& what) {
  return Error::data_corrupted("column values: " + what);
}

Result<uint8_t> read_width(ByteReader& in) {
  VL_TRY_ASSIGN(const uint8_t width, in.read_u8());
  if (width > 64) return corrupted("bit width " + std::to_string(width));
  return width;
}

// Requires the exact length, so both missing and surplus bytes are rejected. Three values of 5
// bits make 15 bits, which is 1 full byte plus 1 for the remainder.
Result<void> expect_packed_len(uint64_t actual, uint64_t bits) {
  const uint64_t expected = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  if (actual != expected) {
    return corrupted("packed data is " + std::to_string(actual) + " bytes, expected " +
                     std::to_string(expected));
  }
  return {};
}

}  // namespace

Result<ColumnValues> ColumnValues::open(OwnedBytes data) {
  ByteReader in(data.span());
  VL_TRY_ASSIGN(const uint8_t codec, in.read_u8());
  if (codec > uint8_t(CodecType::kBlockwiseLinear)) {
    return corrupted("unknown codec " + std::to_string(codec));
  }
  ColumnValues v;
  v.codec_ = CodecType(codec);
  VL_TRY_ASSIGN(v.min_, read_vint(in));
  VL_TRY_ASSIGN(v.gcd_, read_vint(in));
  VL_TRY_ASSIGN(v.amplitude_, read_vint(in));
  VL_TRY_ASSIGN(const uint64_t num_vals, read_vint(in));
  uint64_t span = 0;
  // A zero gcd would later be a divisor in the range search. The overflow checks make max_ exact:
  // min 10, gcd 5 and amplitude 3 give 25.
  if (v.gcd_ == 0 || __builtin_mul_overflow(v.gcd_, v.amplitude_, &span) ||
      __builtin_add_overflow(v.min_, span, &v.max_)) {
    return corrupted("statistics min " + std::to_string(v.min_) + " gcd " + std::to_string(v.gcd_) +
                     " amplitude " + std::to_string(v.amplitude_));
  }
  // Row ids have 32 bits; the limit also keeps num_vals times a width of at most 64 far from
  // overflowing.
  if (num_vals > UINT32_MAX) return corrupted(std::to_string(num_vals) + " values");
  v.num_vals_ = RowId(num_vals);

  switch (v.codec_) {
    case CodecType::kBitpacked: {
      // This codec stores no width: it follows from the amplitude, the largest normalized value.
      v.width_ = bits_needed(v.amplitude_);
      VL_TRY(expect_packed_len(in.remaining(), num_vals * v.width_));
      break;
    }
    case CodecType::kLinear: {
      VL_TRY_ASSIGN(v.line_.intercept, read_vint(in));
      VL_TRY_ASSIGN(v.line_.slope, read_vint(in));
      VL_TRY_ASSIGN(v.width_, read_width(in));
      VL_TRY(expect_packed_len(in.remaining(), num_vals * v.width_));
      break;
    }
    case CodecType::kBlockwiseLinear: {
      ByteSpan rest = in.rest();
      if (rest.size() < 4) return corrupted("block metadata length is missing");
      // The metadata length comes last, so the layout is found from the end: of 104 remaining
      // bytes with a length of 10, the first 90 are packed values.
      const uint32_t meta_len = decode_u32_le(rest.data() + rest.size() - 4);
      if (meta_len > rest.size() - 4) {
        return corrupted("block metadata of " + std::to_string(meta_len) + " bytes");
      }
      const size_t packed_len = rest.size() - 4 - meta_len;
      ByteReader meta(rest.subspan(packed_len, meta_len));
      auto blocks = std::make_shared<std::vector<Block>>();
      const uint64_t num_blocks =
          (num_vals + kBlockwiseLinearBlockLen - 1) / kBlockwiseLinearBlockLen;
      // Each block's metadata takes at least three bytes, which bounds the allocation.
      if (num_blocks > meta_len / 3 + 1) return corrupted(std::to_string(num_blocks) + " blocks");
      blocks->resize(num_blocks);
      uint64_t bits = 0;
      for (uint64_t b = 0; b < num_blocks; ++b) {
        Block& block = (*blocks)[b];
        VL_TRY_ASSIGN(block.line.intercept, read_vint(meta));
        VL_TRY_ASSIGN(block.line.slope, read_vint(meta));
        VL_TRY_ASSIGN(block.width, read_width(meta));
        block.mask = mask_of(block.width);
        // Blocks follow each other at bit granularity without padding, so each offset is the sum
        // of the bits of all earlier blocks.
        block.bit_offset = bits;
        // The last block may be shorter than the others.
        const uint64_t len =
            std::min<uint64_t>(kBlockwiseLinearBlockLen, num_vals - b * kBlockwiseLinearBlockLen);
        bits += len * block.width;
      }
      if (!meta.empty())
        return corrupted(std::to_string(meta.remaining()) + " bytes after the block metadata");
      VL_TRY(expect_packed_len(packed_len, bits));
      v.block_store_ = std::move(blocks);
      // A raw pointer into the vector that block_store_ keeps alive, so the two must be set
      // together.
      v.blocks_ = v.block_store_->data();
      v.packed_ = rest.data();
      v.packed_len_ = packed_len;
      v.data_ = std::move(data);
      return v;
    }
  }
  // Shared by the bit-packed and linear codecs; the blockwise one has returned already, with a
  // width and mask per block.
  v.mask_ = mask_of(v.width_);
  v.packed_ = in.rest().data();
  v.packed_len_ = in.remaining();
  v.data_ = std::move(data);
  return v;
}

// Copies the bytes into a zeroed buffer, so a value near the end of the packed data is read
// without touching memory behind it. Sixteen bytes are needed because a 64-bit value that starts
// inside a byte spans nine. Bit address 13 means byte 1, shift 5.
uint64_t ColumnValues::unpack_slow(uint64_t bit_addr, uint64_t mask) const {
  const uint64_t byte = bit_addr >> 3;
  const uint32_t shift = uint32_t(bit_addr & 7);
  uint8_t buf[16] = {};
  if (byte < packed_len_) {
    std::memcpy(buf, packed_ + byte, std::min<size_t>(16, packed_len_ - byte));
  }
  const uint64_t lo = decode_u64_le(buf);
  const uint64_t hi = decode_u64_le(buf + 8);
  // A shift of 0 is handled apart because shifting a 64-bit number by 64 is undefined.
  const uint64_t word = shift == 0 ? lo : (lo >> shift) | (hi << (64 - shift));
  return word & mask;
}

void ColumnValues::get_vals(std::span<const RowId> rows, std::span<uint64_t> out) const {
  // One loop per codec: collectors read whole blocks of documents, and a switch per row
  // costs as much as the bit extraction itself.
  const size_t n = rows.size();
  switch (codec_) {
    case CodecType::kBitpacked:
      for (size_t i = 0; i < n; ++i) {
        // The row is widened before the multiplication: row 134217728 at 32 bits starts at bit
        // 4294967296, which no longer fits in 32 bits.
        out[i] = min_ + gcd_ * unpack(uint64_t(rows[i]) * width_, width_, mask_);
      }
      return;
    case CodecType::kLinear:
      for (size_t i = 0; i < n; ++i) {
        const RowId row = rows[i];
        out[i] = min_ + gcd_ * (line_.eval(row) + unpack(uint64_t(row) * width_, width_, mask_));
      }
      return;
    case CodecType::kBlockwiseLinear:
      for (size_t i = 0; i < n; ++i) {
        out[i] = min_ + gcd_ * normalized(rows[i]);
      }
      return;
  }
}

void ColumnValues::get_range(RowId start, std::span<uint64_t> out) const {
  size_t i = 0;
  for_each_normalized(RowRange{start, RowId(start + out.size())},
                      [&](RowId, uint64_t n) { out[i++] = min_ + gcd_ * n; });
}

// Calls f with each row, in ascending order, and its normalized value, before gcd_ and min_ are
// applied. That order is what makes the row ids of a range search increasing, as docs_for_rows
// requires.
template <typename F>
void ColumnValues::for_each_normalized(RowRange rows, F&& f) const {
  // One loop per codec, so the codec is not re-dispatched for every row.
  switch (codec_) {
    case CodecType::kBitpacked:
      for (RowId row = rows.start; row < rows.end; ++row) {
        f(row, unpack(uint64_t(row) * width_, width_, mask_));
      }
      return;
    case CodecType::kLinear:
      for (RowId row = rows.start; row < rows.end; ++row) {
        f(row, line_.eval(row) + unpack(uint64_t(row) * width_, width_, mask_));
      }
      return;
    case CodecType::kBlockwiseLinear:
      for (RowId row = rows.start; row < rows.end; ++row) {
        f(row, normalized(row));
      }
      return;
  }
}

void ColumnValues::get_row_ids_for_value_range(ValueRange range, RowRange rows,
                                               std::vector<RowId>& out) const {
  rows.end = std::min(rows.end, num_vals_);
  // Besides ending early, these tests keep the subtractions of min_ below from wrapping.
  if (rows.empty() || range.lo > range.hi || range.hi < min_ || range.lo > max_) return;
  // Compare normalized values, which saves the multiplication per row.
  const uint64_t from_min = range.lo <= min_ ? 0 : range.lo - min_;
  // The lower bound rounds up and the upper one down, so that only values inside the range remain.
  // With min 10 and gcd 5, the range 12 to 21 becomes 1 to 2, the values 15 and 20.
  const uint64_t lo = from_min / gcd_ + (from_min % gcd_ != 0 ? 1 : 0);
  const uint64_t hi = (std::min(range.hi, max_) - min_) / gcd_;
  // The range can fall between two multiples: 11 to 14 gives lo 1 and hi 0. Without this return,
  // span would wrap to a huge number and let nearly everything match.
  if (lo > hi) return;
  const uint64_t span = hi - lo;
  for_each_normalized(rows, [&](RowId row, uint64_t n) {
    // One unsigned comparison tests both bounds, since n below lo wraps to a number larger than
    // span. With lo 1 and span 1, n = 2 gives 1 and matches, while 0 wraps and 3 gives 2.
    if (n - lo <= span) out.push_back(row);
  });
}

}  // namespace vorlane
