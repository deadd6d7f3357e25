#pragma once

#include <cstddef>
#include <string_view>

#include "vorlane/tokenizer/token.h"

namespace vorlane {

// Splits text at ASCII whitespace (space, tab, line feed, form feed, carriage return); all
// other characters, punctuation included, belong to tokens. Positions count the tokens
// from 0.
//
// Bytes that are not well-formed UTF-8 are separators, one byte at a time, so every token
// is valid UTF-8 even when the input is not.
class WhitespaceTokenizer {
 public:
  void reset(std::string_view text) {
    text_ = text;
    pos_ = 0;
  }
  bool advance(Token& token);

 private:
  std::string_view text_;
  size_t pos_ = 0;  // first byte not yet looked at
};

}  // namespace vorlane
