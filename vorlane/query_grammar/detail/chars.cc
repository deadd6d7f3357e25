/*
 * Decodes the single character at a byte offset and reports its length and whether it is white
 * space. Malformed input is not an error: any sequence that breaks the UTF-8 rules counts as one
 * byte that is not white space, so a caller stepping by the length moves forward and stays inside
 * the text.
 */
#include "vorlane/query_grammar/detail/chars.h"

#include <cstdint>

namespace vorlane::detail {
namespace {

// The White_Space property of Unicode.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

CharAt char_at(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {1, is_white_space(lead)};
  const size_t left = text.size() - pos;
  // Second-byte ranges exclude overlong forms, surrogates and code points past U+10FFFF.
  size_t length = 0;
  uint8_t second_min = 0x80;
  uint8_t second_max = 0xBF;
  uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return {1, false};
  }
  // The length test comes first, so a sequence cut off by the end of the text is not read past it.
  if (left < length || byte(1) < second_min || byte(1) > second_max) return {1, false};
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return {1, false};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // For the bytes C2 A0, cp starts as 2 and becomes (2 << 6) | 0x20 = 0xA0, which is white space
  // of length 2.
  return {length, is_white_space(cp)};
}

}  // namespace vorlane::detail
