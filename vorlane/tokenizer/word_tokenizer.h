#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vorlane/tokenizer/token.h"

namespace vorlane {

// The simple tokenizer's runs of alphanumeric characters, plus the words of scripts written
// without spaces and emoji, which the simple tokenizer cannot find:
//
//  - A run of Han, Hiragana, Katakana, Hangul or Thai characters (see
//    detail::is_dictionary_script) is split into words by ICU's dictionary-based word break
//    iterator, and each word is a token; punctuation inside the run is dropped. Such a run
//    also ends a run of other letters or digits ("iPhone用" gives "iPhone" and "用"). A word
//    of 40 bytes or more is cut into pieces of at most 39 bytes at character boundaries,
//    each a token, so that the remove-long filter keeps it.
//  - Each emoji (see detail::emoji_length) is a token of its own. Its text leaves out the
//    variation selectors U+FE0E and U+FE0F, which keyboards add to some emoji and not to
//    others (U+231A watch, the rainbow flag's white flag), so that both forms are one term;
//    the offsets still span the whole emoji.
//
// Text without these scripts and emoji yields exactly the simple tokenizer's tokens and
// positions.
// Positions count the tokens from 0. Bytes that are not well-formed UTF-8 are separators,
// one byte at a time.
//
// The ICU iterator is made on the first run that needs it and belongs to this object: a copy
// starts without one, so Latin text never pays for it. Not thread-safe.
class WordTokenizer {
 public:
  WordTokenizer();
  WordTokenizer(const WordTokenizer& other);
  WordTokenizer& operator=(const WordTokenizer& other);
  WordTokenizer(WordTokenizer&& other) noexcept;
  WordTokenizer& operator=(WordTokenizer&& other) noexcept;
  ~WordTokenizer();

  void reset(std::string_view text) {
    text_ = text;
    pos_ = 0;
    words_.clear();
    next_word_ = 0;
  }
  bool advance(Token& token);

 private:
  class Segmenter;  // the ICU word break iterator

  struct Span {
    size_t from;
    size_t to;
  };

  // Scans from `p`, the first byte of a character of a dictionary script, to the end of
  // that run, queues its words (none for a run of punctuation) and returns the run's end.
  const uint8_t* segment_run(const uint8_t* p);
  // Writes the span and its bytes into `token`.
  void emit_word(Span span, Token& token) const {
    token.offset_from = span.from;
    token.offset_to = span.to;
    token.text.assign(text_.data() + span.from, span.to - span.from);
  }
  // As emit_word, with the variation selectors left out of the text.
  void emit_emoji(Span span, Token& token) const;

  std::string_view text_;
  size_t pos_ = 0;                        // first byte not yet looked at
  std::vector<Span> words_;               // words of the current run, in order
  size_t next_word_ = 0;                  // next entry of words_ to emit
  std::unique_ptr<Segmenter> segmenter_;  // null until a run needs it
};

}  // namespace vorlane
