/*
 * Creates segment ids and converts them between 16 raw bytes and two text forms. Both writers emit
 * lowercase digits, while the parser takes either case, so either written form parses back to the
 * same id.
 */
#include "vorlane/index/segment_id.h"

#include <uuid/uuid.h>

namespace vorlane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SegmentId SegmentId::generate_random() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  Bytes16 bytes;
  std::copy(std::begin(uuid), std::end(uuid), bytes.begin());
  return SegmentId(bytes);
}

Result<SegmentId> SegmentId::from_uuid_string(std::string_view text) {
  const auto invalid = [&] {
    return Error::invalid_argument("invalid segment id `" + std::string(text) + "`");
  };
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return invalid();
  Bytes16 bytes{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // These are the hyphen places of 8-4-4-4-12. They do not advance `digit`, so it counts 32
    // digits in both forms and digit / 2 stays below 16.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return invalid();
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return invalid();
    // The even digit fills the high half of a byte: "a7" gives 0xa0, then 0xa0 | 7 = 0xa7.
    bytes[digit / 2] = uint8_t(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(32);
  for (const uint8_t b : bytes_) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::string SegmentId::hyphenated() const {
  const std::string hex = uuid_string();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace vorlane
