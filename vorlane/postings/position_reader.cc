/*
 * Splits one term's positions range into widths, packed blocks and a vint tail, then decodes it a
 * block at a time on demand. A read turns a delta's index into a block number and a place in that
 * block, and loads the block unless it is the one already decoded. A cursor remembers where the
 * last located full block starts, so moving forward adds up only the widths passed, while moving
 * back starts again from the first block.
 */
#include "vorlane/postings/position_reader.h"

#include <algorithm>

#include "vorlane/core/vint.h"

namespace vorlane {

Result<PositionReader> PositionReader::open(OwnedBytes data) {
  PositionReader reader;
  ByteSpan rest = data.span();
  VL_TRY_ASSIGN(const uint64_t num_blocks, read_vint(rest));
  // Each full block has one width byte, so a count above the remaining bytes cannot be right.
  // Checking first keeps the two span cuts below within the data.
  if (num_blocks > rest.size()) {
    return Error::data_corrupted("positions list " + std::to_string(num_blocks) + " blocks in " +
                                 std::to_string(rest.size()) + " bytes");
  }
  reader.bits_ = rest.first(num_blocks);
  rest = rest.subspan(num_blocks);
  uint64_t block_bytes = 0;
  // Widths are checked once here, and load uses them without another test. At 16 bytes per bit of
  // width, blocks of widths 3 and 5 take 48 + 80 = 128 bytes.
  for (const uint8_t bits : reader.bits_) {
    if (bits > kMaxBitWidth) {
      return Error::data_corrupted("positions block of width " + std::to_string(bits));
    }
    block_bytes += packed_block_bytes(bits);
  }
  if (block_bytes > rest.size()) {
    return Error::data_corrupted("positions blocks of " + std::to_string(block_bytes) +
                                 " bytes run past the " + std::to_string(rest.size()) +
                                 " bytes of the term");
  }
  reader.blocks_ = rest.first(block_bytes);
  reader.tail_ = rest.subspan(block_bytes);
  reader.codec_ = &BlockCodec::best();
  // The spans set above view this storage, so the reader must hold it for as long as they are
  // used.
  reader.data_ = std::move(data);
  return reader;
}

Result<void> PositionReader::load(uint64_t block) {
  if (block == loaded_block_) return {};
  if (block < bits_.size()) {
    if (block < cursor_block_) {
      cursor_block_ = 0;
      cursor_offset_ = 0;
    }
    for (; cursor_block_ < block; ++cursor_block_) {
      cursor_offset_ += packed_block_bytes(bits_[cursor_block_]);
    }
    codec_->unpack(BlockOrder::kUnsorted, 0, blocks_.data() + cursor_offset_, bits_[block],
                   buffer_.data());
    loaded_len_ = kBlockLen;
  } else if (block == bits_.size()) {
    // The tail has no count of its own: take the vints there are, at most a block's worth.
    ByteSpan rest = tail_;
    loaded_len_ = 0;
    while (loaded_len_ < kBlockLen && !rest.empty()) {
      auto delta = read_vint(rest);
      if (!delta.ok()) return std::move(delta).error();
      buffer_[loaded_len_++] = uint32_t(*delta);
    }
  } else {
    return Error::data_corrupted("position block " + std::to_string(block) + " of a term with " +
                                 std::to_string(bits_.size()) + " full blocks");
  }
  loaded_block_ = block;
  return {};
}

// The running sum is carried in base across block boundaries: deltas 4, 3, 5 from base 0 give 4,
// 7, 12. Reading 10 deltas from offset 125 takes 3 from block 0 and 7 from block 1.
Result<void> PositionReader::read(uint64_t offset, std::span<uint32_t> out, uint32_t base) {
  size_t done = 0;
  while (done < out.size()) {
    VL_TRY(load(offset / kBlockLen));
    const size_t in_block = offset % kBlockLen;
    // Only a short or empty tail can trigger this. Without it, an index equal to the length would
    // make n 0 and the loop endless, and a larger one would wrap the subtraction below.
    if (in_block >= loaded_len_) {
      return Error::data_corrupted("positions of the term end before delta " +
                                   std::to_string(offset));
    }
    const size_t n = std::min(out.size() - done, loaded_len_ - in_block);
    for (size_t i = 0; i < n; ++i) {
      base += buffer_[in_block + i];
      out[done + i] = base;
    }
    done += n;
    offset += n;
  }
  return {};
}

}  // namespace vorlane
