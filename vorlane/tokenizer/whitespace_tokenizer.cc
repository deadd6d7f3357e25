/*
 * Classifies one character at a time for detail::next_run, which continues from `pos_`.
 */
#include "vorlane/tokenizer/whitespace_tokenizer.h"

#include "vorlane/core/utf8.h"
#include "vorlane/tokenizer/detail/char_class.h"
#include "vorlane/tokenizer/detail/char_runs.h"

namespace vorlane {

bool WhitespaceTokenizer::advance(Token& token) {
  ++token.position;
  return detail::next_run(text_, &pos_, token, [](const uint8_t* p, const uint8_t* end) {
    if (*p < 0x80) return detail::CharClass{1, !detail::is_ascii_whitespace(*p)};
    char32_t cp = 0;
    const size_t len = decode_utf8(p, end, &cp);
    if (len == 0) return detail::CharClass{1, false};
    // Non-ASCII spaces join tokens too: "a", U+3000, "b" is one token of five bytes.
    return detail::CharClass{len, true};
  });
}

}  // namespace vorlane
