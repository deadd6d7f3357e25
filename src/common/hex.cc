/*
 * Looks up each byte's high four bits, then its low four, in a digit table: 0x3c gives "3c".
 */
#include "common/hex.h"

namespace app {

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace app
