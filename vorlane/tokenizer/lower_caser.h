#pragma once

#include <string>

#include "vorlane/tokenizer/token.h"

namespace vorlane {

// Lower-cases the token text, leaving offsets untouched. ASCII-only text is lowered in
// place; any other text gets each character's full Unicode lower-case mapping (context-free,
// root locale: U+0130 becomes "i" + U+0307, a final capital sigma becomes σ), which may
// change the byte length. Ill-formed UTF-8 bytes pass through unchanged.
//
// Each copy keeps its own scratch buffer; the buffer and the token text trade places, so a
// long-lived filter stops allocating once both have grown. Not thread-safe.
class LowerCaser {
 public:
  bool filter(Token& token) {
    if (is_ascii(token.text)) {
      for (char& c : token.text) {
        if (static_cast<unsigned char>(c - 'A') < 26) c = static_cast<char>(c | 0x20);
      }
    } else {
      lower_unicode(token);
    }
    return true;
  }

 private:
  static bool is_ascii(const std::string& text) {
    unsigned char any = 0;
    for (const char c : text)
      any |= static_cast<unsigned char>(c);
    return any < 0x80;
  }
  void lower_unicode(Token& token);

  std::string buffer_;
};

}  // namespace vorlane
