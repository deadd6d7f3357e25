/*
 * Encodes integers in 7-bit groups and decodes them again. The ByteReader versions build on the
 * span version, which does the actual decoding.
 */
#include "vorlane/core/vint.h"

namespace vorlane {

size_t encode_vint(uint64_t value, uint8_t* buf) {
  size_t n = 0;
  while (value >= 128) {
    buf[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  }
  // Runs for 0 as well, so an encoding has at least one byte.
  buf[n++] = uint8_t(value | 0x80);
  return n;
}

void write_vint(uint64_t value, Bytes& out) {
  uint8_t buf[kMaxVintLen];
  const size_t n = encode_vint(value, buf);
  out.insert(out.end(), buf, buf + n);
}

Result<uint64_t> read_vint(ByteSpan& data) {
  uint64_t value = 0;
  int shift = 0;
  for (size_t i = 0; i < data.size() && i < kMaxVintLen; ++i) {
    const uint8_t b = data[i];
    value |= uint64_t(b & 0x7F) << shift;
    if (b & 0x80) {
      // The span moves on success alone; after an error it still starts at the same byte.
      data = data.subspan(i + 1);
      return value;
    }
    shift += 7;
  }
  return Error::io("Reach end of buffer while reading VInt");
}

Result<uint64_t> read_vint(ByteReader& in) {
  ByteSpan rest = in.rest();
  const size_t before = rest.size();
  VL_TRY_ASSIGN(const uint64_t v, read_vint(rest));
  // `rest` is a separate span, so the reader itself must skip the bytes that decoding took from
  // it.
  VL_TRY(in.skip(before - rest.size()));
  return v;
}

Result<uint32_t> read_vint_u32(ByteReader& in) {
  VL_TRY_ASSIGN(const uint64_t v, read_vint(in));
  if (v > UINT32_MAX) {
    return Error::data_corrupted("vint " + std::to_string(v) + " does not fit 32 bits");
  }
  return uint32_t(v);
}

}  // namespace vorlane
