/*
 * Validates UTF-8 and renders text for messages. Both functions deal with ASCII themselves and
 * leave sequences that start with a high byte to the decoder in the header.
 */
#include "vorlane/core/utf8.h"

#include <cstring>

namespace vorlane {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Mostly ASCII: eight bytes at a time while none has its high bit set.
    while (end - p >= 8) {
      // memcpy allows a load from any alignment. The mask tests the high bit of all eight bytes,
      // so byte order does not matter.
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    // The fast loop may have consumed the text exactly, and reading *p would then pass the end.
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t cp;
    const size_t n = decode_utf8(p, end, &cp);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = uint8_t(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(text.substr(i));
      // Escapes one byte and tries again at the next, so the bytes C3 41 come out as \xc3A.
      if (n == 0) {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vorlane
