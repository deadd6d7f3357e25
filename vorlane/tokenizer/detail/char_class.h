#pragma once

#include <array>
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

}  // namespace vorlane::detail
