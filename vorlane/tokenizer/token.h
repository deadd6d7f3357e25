#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <utility>

namespace vorlane {

// One token of an analyzed text. Offsets always refer to the analyzed input, also after a
// filter has rewritten `text`.
struct Token {
  size_t offset_from = 0;  // byte offset of the token's first byte in the input
  size_t offset_to = 0;    // byte offset one past its last byte
  // Ordinal of the token in the stream. The reset value is the largest size_t so that the
  // tokenizer's first increment wraps to 0.
  size_t position = std::numeric_limits<size_t>::max();
  std::string text;            // UTF-8 text; filters may rewrite it
  size_t position_length = 1;  // number of positions the token spans

  // Back to the state before the first token. Keeps the capacity of `text`, so a stream
  // that is reused allocates nothing per token once the buffer has grown.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<size_t>::max();
    text.clear();
    position_length = 1;
  }

  friend bool operator==(const Token&, const Token&) = default;
};

// A stream of tokens over one text. The stream owns its current token and rewrites it in
// place at each step.
//
// Usage:
//   TokenStream& stream = analyzer.token_stream(text);
//   while (stream.advance()) use(stream.token());
//
// Not thread-safe.
class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token. Returns false once the text is exhausted; the current token is
  // then unspecified.
  virtual bool advance() = 0;

  // The current token. REQUIRES: the last advance() returned true.
  const Token& token() const { return token_; }
  Token& token_mut() { return token_; }

  // Calls `sink(const Token&)` with each remaining token in turn and returns how many tokens
  // it saw.
  template <typename Sink>
  size_t process(Sink&& sink) {
    size_t count = 0;
    while (advance()) {
      sink(std::as_const(token_));
      ++count;
    }
    return count;
  }

 protected:
  Token token_;
};

}  // namespace vorlane
