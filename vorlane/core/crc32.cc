#include "vorlane/core/crc32.h"

#include <zlib.h>

namespace vorlane {

uint32_t crc32(ByteSpan data, uint32_t crc) {
  // zlib takes uInt lengths: feed huge spans in pieces.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = uint32_t(::crc32(crc, data.data(), uInt(n)));
    data = data.subspan(n);
  }
  return crc;
}

}  // namespace vorlane
