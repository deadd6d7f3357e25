#pragma once

#include <string_view>

#include "vorlane/tokenizer/token.h"

namespace vorlane {

// Emits the whole text as one token at position 0, bytes unchanged (an empty text gives one
// empty token). Used for keyword fields, whose values are matched exactly.
//
// A tokenizer is the per-stream state of its analyzer: reset() starts a text, advance()
// writes the next token into the stream's token. The text must outlive the stream's use.
class RawTokenizer {
 public:
  void reset(std::string_view text) {
    text_ = text;
    done_ = false;
  }

  bool advance(Token& token) {
    if (done_) return false;
    done_ = true;
    ++token.position;
    token.offset_from = 0;
    token.offset_to = text_.size();
    token.text.assign(text_);
    return true;
  }

 private:
  std::string_view text_;
  bool done_ = true;
};

}  // namespace vorlane
