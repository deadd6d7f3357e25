#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane {

// Decodes the UTF-8 sequence starting at `p`. Returns its length (1 to 4) and stores the
// scalar value in `*cp`, or returns 0 when the bytes at `p` are not a well-formed sequence
// (stray continuation byte, overlong form, surrogate, value above U+10FFFF, or a sequence cut
// short by `end`). Reads nothing at or past `end`. REQUIRES: p < end.
inline size_t decode_utf8(const uint8_t* p, const uint8_t* end, char32_t* cp) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  const size_t avail = static_cast<size_t>(end - p);
  auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail < 2 || !cont(p[1])) return 0;
    *cp = (char32_t{b0} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    // E0 needs A0..BF next (no overlongs), ED needs 80..9F (no surrogates).
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;
    if (b0 == 0xED && p[1] > 0x9F) return 0;
    *cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    // F0 needs 90..BF next (no overlongs), F4 needs 80..8F (nothing above U+10FFFF).
    if (b0 == 0xF0 && p[1] < 0x90) return 0;
    if (b0 == 0xF4 && p[1] > 0x8F) return 0;
    *cp = (char32_t{b0} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
          (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
// REQUIRES: !text.empty().
inline size_t utf8_sequence_length(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  char32_t cp;
  return decode_utf8(p, p + text.size(), &cp);
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` in double quotes for messages: quotes, backslashes and control characters
// escaped, bytes that are not UTF-8 written as \xNN.
std::string debug_quoted(std::string_view text);

}  // namespace vorlane
