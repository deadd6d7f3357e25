/*
 * Gives the tokenizer tests a compact way to build expected tokens, drain an analyzer's stream
 * into a vector, and get readable tokens in failure messages.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/tokenizer/text_analyzer.h"
#include "vorlane/tokenizer/token.h"

namespace vorlane {

// googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Token, outside testing_tokens.
inline void PrintTo(const Token& t, std::ostream* os) {
  *os << "{\"" << t.text << "\" pos " << t.position << " [" << t.offset_from << ", " << t.offset_to
      << ") len " << t.position_length << "}";
}

namespace testing_tokens {

inline Token tok(std::string text, size_t position, size_t from, size_t to) {
  Token t;
  t.offset_from = from;
  t.offset_to = to;
  t.position = position;
  t.text = std::move(text);
  t.position_length = 1;
  return t;
}

inline std::vector<Token> analyze(TextAnalyzer& analyzer, std::string_view text) {
  std::vector<Token> tokens;
  // push_back copies the token, so the result stays valid once the stream moves on.
  analyzer.token_stream(text).process([&](const Token& t) { tokens.push_back(t); });
  return tokens;
}

inline std::vector<std::string> texts(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens)
    out.push_back(t.text);
  return out;
}

}  // namespace testing_tokens
}  // namespace vorlane
