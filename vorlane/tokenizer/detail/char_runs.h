#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorlane/tokenizer/token.h"

namespace vorlane::detail {

// One character of the input as a tokenizer sees it.
struct CharClass {
  size_t len;     // bytes it occupies, at least 1 (an ill-formed byte counts alone)
  bool in_token;  // whether it belongs to a token
};

// Finds the next maximal run of token characters in `text` at or after `*pos`, writes it
// into `token` (offsets and text; the caller owns the position) and moves `*pos` past it.
// Returns false, with `*pos` at the end, when no token character is left.
//
// `classify(const uint8_t* p, const uint8_t* end) -> CharClass` is inlined into both loops,
// so a tokenizer costs no indirect call per character.
template <typename Classify>
inline bool next_run(std::string_view text, size_t* pos, Token& token, Classify classify) {
  const auto* const begin = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = begin + text.size();
  const uint8_t* p = begin + *pos;
  while (p < end) {
    const CharClass c = classify(p, end);
    if (c.in_token) break;
    p += c.len;
  }
  if (p == end) {
    *pos = text.size();
    return false;
  }
  const uint8_t* const start = p;
  while (p < end) {
    const CharClass c = classify(p, end);
    if (!c.in_token) break;
    p += c.len;
  }
  token.offset_from = static_cast<size_t>(start - begin);
  token.offset_to = static_cast<size_t>(p - begin);
  token.text.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  *pos = token.offset_to;
  return true;
}

}  // namespace vorlane::detail
