#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "vorlane/tokenizer/token.h"

namespace vorlane {

// A tokenizer is the per-stream state of an analyzer: reset(text) starts over on a text and
// advance(token) writes the next token into `token` (offsets, text, and the position, which
// it increments once per call) or returns false at the end.
template <typename T>
concept Tokenizer = std::copy_constructible<T> && requires(T t, std::string_view text, Token& tok) {
  t.reset(text);
  { t.advance(tok) } -> std::same_as<bool>;
};

// A token filter rewrites a token in place; filter(token) returns false to drop it.
template <typename F>
concept TokenFilter = std::copy_constructible<F> && requires(F f, Token& tok) {
  { f.filter(tok) } -> std::same_as<bool>;
};

namespace detail {

// The type-erased analyzer: the token stream of its own (reused from text to text) plus
// cloning.
class AnalyzerStream : public TokenStream {
 public:
  virtual std::unique_ptr<AnalyzerStream> clone() const = 0;
  virtual void reset(std::string_view text) = 0;
};

// A tokenizer and its filters as one type, so the compiler sees the whole chain: a token
// costs one virtual call (advance) however many filters follow.
template <Tokenizer T, TokenFilter... Fs>
class StaticAnalyzerStream final : public AnalyzerStream {
 public:
  explicit StaticAnalyzerStream(T tokenizer, Fs... filters)
      : tokenizer_(std::move(tokenizer)), filters_(std::move(filters)...) {}

  std::unique_ptr<AnalyzerStream> clone() const override {
    return std::make_unique<StaticAnalyzerStream>(*this);
  }

  void reset(std::string_view text) override {
    token_.reset();
    tokenizer_.reset(text);
  }

  bool advance() override {
    while (tokenizer_.advance(token_)) {
      if (keep(std::index_sequence_for<Fs...>{})) return true;
    }
    return false;
  }

 private:
  template <size_t... I>
  bool keep(std::index_sequence<I...>) {
    return (std::get<I>(filters_).filter(token_) && ...);  // stops at the first drop
  }

  T tokenizer_;
  std::tuple<Fs...> filters_;
};

}  // namespace detail

// A tokenizer followed by a chain of token filters, behind one type. Copies are independent
// (copying clones the tokenizer, the filters and their buffers): each indexing thread and
// each query parse uses its own copy.
//
//   TextAnalyzer a = TextAnalyzer::build(SimpleTokenizer{}, RemoveLongFilter{}, LowerCaser{});
//   a.token_stream("Hello, World!").process([](const Token& t) { ... });
//
// Not thread-safe: one analyzer serves one thread at a time.
class TextAnalyzer {
 public:
  // The raw tokenizer without filters.
  TextAnalyzer();

  template <Tokenizer T, TokenFilter... Fs>
  static TextAnalyzer build(T tokenizer, Fs... filters) {
    return TextAnalyzer(std::make_unique<detail::StaticAnalyzerStream<T, Fs...>>(
        std::move(tokenizer), std::move(filters)...));
  }

  TextAnalyzer(const TextAnalyzer& other) : stream_(other.stream_->clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) stream_ = other.stream_->clone();
    return *this;
  }
  // A moved-from analyzer may only be assigned to or destroyed.
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;
  ~TextAnalyzer() = default;

  TextAnalyzer clone() const { return *this; }

  // Starts a stream over `text`. The analyzer owns the stream and reuses it: the returned
  // reference is valid until the next token_stream() call on this analyzer or its
  // destruction, and `text` must stay alive while the stream is used.
  TokenStream& token_stream(std::string_view text) {
    stream_->reset(text);
    return *stream_;
  }

 private:
  explicit TextAnalyzer(std::unique_ptr<detail::AnalyzerStream> stream)
      : stream_(std::move(stream)) {}

  std::unique_ptr<detail::AnalyzerStream> stream_;
};

}  // namespace vorlane
