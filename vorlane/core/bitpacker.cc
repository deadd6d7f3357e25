/*
 * Packs values through a 64-bit buffer that is emitted whenever it fills, and unpacks them from
 * arbitrary bit positions with one load where possible, else bit by bit.
 */
#include "vorlane/core/bitpacker.h"

namespace vorlane {

void BitPacker::write(uint64_t value, uint8_t width, Bytes& out) {
  if (width == 0) return;
  const uint32_t after = mini_buffer_written_ + width;
  mini_buffer_ |= value << mini_buffer_written_;
  // With 60 bits pending, a 7-bit value puts its low 4 bits in this word and carries 3 over. An
  // empty buffer gets here only with width 64, where nothing carries and a shift by 64 would be
  // undefined.
  if (after >= 64) {
    put_u64_le(out, mini_buffer_);
    // The bits of `value` that did not fit start the next word.
    mini_buffer_ = mini_buffer_written_ == 0 ? 0 : value >> (64 - mini_buffer_written_);
    mini_buffer_written_ = after - 64;
    if (mini_buffer_written_ == 0) mini_buffer_ = 0;
  } else {
    mini_buffer_written_ = after;
  }
}

void BitPacker::flush(Bytes& out) {
  if (mini_buffer_written_ > 0) {
    const uint32_t num_bytes = (mini_buffer_written_ + 7) / 8;
    for (uint32_t i = 0; i < num_bytes; ++i) {
      out.push_back(uint8_t(mini_buffer_ >> (8 * i)));
    }
    mini_buffer_ = 0;
    mini_buffer_written_ = 0;
  }
}

uint64_t BitUnpacker::get_at_bit(uint64_t bit_addr, ByteSpan data) const {
  if (width_ == 0) return 0;
  const uint64_t byte_addr = bit_addr / 8;
  const uint32_t shift = uint32_t(bit_addr % 8);
  // Width 60 at shift 5 would need 65 bits, more than one load holds, so it takes the slow path,
  // as do reads near the end.
  if (byte_addr + 8 <= data.size() && shift + width_ <= 64) {
    return (decode_u64_le(data.data() + byte_addr) >> shift) & mask_;
  }
  return get_slow(bit_addr, data);
}

uint64_t BitUnpacker::get_slow(uint64_t bit_addr, ByteSpan data) const {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width_; ++i) {
    const uint64_t bit = bit_addr + i;
    const uint64_t byte = bit / 8;
    if (byte >= data.size()) break;
    value |= uint64_t((data[byte] >> (bit % 8)) & 1) << i;
  }
  return value;
}

}  // namespace vorlane
