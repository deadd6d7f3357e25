/*
 * Implements shared byte views and a bounds-checked cursor; a bad slice reports corrupted data, a
 * short read an I/O error. Each cursor read calls need first and advances only on success, so a
 * failed read leaves the position unchanged.
 */
#include "vorlane/core/bytes.h"

namespace vorlane {

OwnedBytes OwnedBytes::from_vector(Bytes bytes) {
  auto owner = std::make_shared<const Bytes>(std::move(bytes));
  // Must view the vector inside the shared owner, as `bytes` has been moved from.
  ByteSpan span(*owner);
  return OwnedBytes(std::move(owner), span);
}

Result<OwnedBytes> OwnedBytes::checked_slice(size_t from, size_t to) const {
  if (from > to || to > size()) {
    return Error::data_corrupted("range " + std::to_string(from) + ".." + std::to_string(to) +
                                 " is outside data of " + std::to_string(size()) + " bytes");
  }
  return slice(from, to);
}

Result<void> ByteReader::need(size_t n) const {
  // Comparing with remaining() avoids pos_ + n, which could wrap for a huge n.
  if (remaining() < n) {
    return Error::io("failed to fill whole buffer");
  }
  return {};
}

Result<uint8_t> ByteReader::read_u8() {
  VL_TRY(need(1));
  return data_[pos_++];
}

Result<uint16_t> ByteReader::read_u16_le() {
  VL_TRY(need(2));
  const uint16_t v = decode_u16_le(data_.data() + pos_);
  pos_ += 2;
  return v;
}

Result<uint32_t> ByteReader::read_u32_le() {
  VL_TRY(need(4));
  const uint32_t v = decode_u32_le(data_.data() + pos_);
  pos_ += 4;
  return v;
}

Result<uint64_t> ByteReader::read_u64_le() {
  VL_TRY(need(8));
  const uint64_t v = decode_u64_le(data_.data() + pos_);
  pos_ += 8;
  return v;
}

Result<ByteSpan> ByteReader::read_bytes(size_t n) {
  VL_TRY(need(n));
  // The result points into the reader's data and does not keep it alive.
  ByteSpan out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<void> ByteReader::skip(size_t n) {
  VL_TRY(need(n));
  pos_ += n;
  return {};
}

}  // namespace vorlane
