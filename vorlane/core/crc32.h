#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"

namespace vorlane {

// CRC-32 with the IEEE polynomial (zlib's crc32). `crc` continues an earlier value.
uint32_t crc32(ByteSpan data, uint32_t crc = 0);

}  // namespace vorlane
