#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlane::detail {

// ASCII letters and digits, indexed by byte; false for every byte from 0x80.
inline constexpr std::array<bool, 256> kAsciiAlphanumeric = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return table;
}();

// Space, tab, line feed, form feed and carriage return. Vertical tab is not among them.
inline constexpr bool is_ascii_whitespace(uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

// Whether `c` is alphabetic (the Unicode Alphabetic property) or numeric (general category
// Nd, Nl or No). Accepts any scalar value; ASCII callers should use kAsciiAlphanumeric.
// Thread-safe.
bool is_alphanumeric(char32_t c);

// Whether `c` belongs to a script whose words are found with a dictionary: Han, Hiragana,
// Katakana, Hangul or Thai, by script extension, so the marks and punctuation those
// scripts share (U+30FC prolonged sound mark, U+3002 ideographic full stop) count too;
// pictographs do not. Thread-safe.
bool in_dictionary_script_set(char32_t c);
inline bool is_dictionary_script(char32_t c) {
  return c >= 0x0E00 && in_dictionary_script_set(c);  // Thai is the first of them
}

// The length in bytes of the emoji at `p`, 0 when none starts there. An emoji is one of
//   - a character with default emoji presentation, or any pictograph followed by U+FE0F
//     (its emoji presentation selector), by a skin-tone modifier or by U+200D (zero width
//     joiner) and a pictograph;
//   - a flag: two regional indicators (a lone one counts on its own);
//   - a keycap: 0-9, # or *, an optional U+FE0F, then U+20E3;
// each with the variation selectors, skin-tone modifiers, keycap marks and tag characters
// that follow it, and with further pictographs joined by U+200D, so a family or a rainbow
// flag is one emoji. Reads nothing at or past `end`. REQUIRES: p < end.
// Thread-safe.
size_t emoji_length(const uint8_t* p, const uint8_t* end);

}  // namespace vorlane::detail
