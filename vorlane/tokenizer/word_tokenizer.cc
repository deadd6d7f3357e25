#include "vorlane/tokenizer/word_tokenizer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "vorlane/core/utf8.h"
#include "vorlane/tokenizer/detail/char_class.h"
#include "vorlane/tokenizer/remove_long_filter.h"

namespace vorlane {
namespace {

// Longest piece of a dictionary word that the default remove-long filter keeps.
constexpr size_t kMaxWordBytes = RemoveLongFilter::kDefaultLimit - 1;

// Longest run handed to ICU at once: its offsets are 32-bit, and the queued words of one
// run stay few. Text of these scripts has punctuation long before this, so a cut here
// costs at most one word split in two.
constexpr size_t kMaxRunBytes = 64 * 1024;

// A new word break iterator, or null when ICU cannot make one. Building one from the rules
// is slow, so each is a clone of one kept for the purpose; the lock spares the question of
// whether cloning a shared iterator is safe.
std::unique_ptr<icu::BreakIterator> new_word_iterator() {
  static std::mutex mu;
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iter(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iter.reset();
    return iter;
  }();
  if (prototype == nullptr) return nullptr;
  std::scoped_lock lock(mu);
  return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

}  // namespace

class WordTokenizer::Segmenter {
 public:
  Segmenter() : iter_(new_word_iterator()) {}

  // Appends the words of text[from, to) to `out`, skipping spaces and punctuation.
  // REQUIRES: to - from <= kMaxRunBytes, and the bytes are well-formed UTF-8.
  void split(std::string_view text, size_t from, size_t to, std::vector<Span>& out) {
    if (iter_ == nullptr) {
      append_word({from, to}, text, out);
      return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data() + from, static_cast<int64_t>(to - from), &status);
    iter_->setText(&utext, status);  // keeps a shallow clone of `utext`, not `utext` itself
    utext_close(&utext);
    if (U_FAILURE(status)) {
      append_word({from, to}, text, out);
      return;
    }
    int32_t start = iter_->first();
    for (int32_t stop = iter_->next(); stop != icu::BreakIterator::DONE;
         start = stop, stop = iter_->next()) {
      // ICU calls a few odd mixes of scripts no word ("국" + a Thai tone mark); a letter
      // must not get lost that way.
      if (iter_->getRuleStatus() >= UBRK_WORD_NONE_LIMIT ||
          has_alphanumeric(text, from + static_cast<size_t>(start),
                           from + static_cast<size_t>(stop))) {
        append_word({from + static_cast<size_t>(start), from + static_cast<size_t>(stop)}, text,
                    out);
      }
    }
  }

 private:
  static bool has_alphanumeric(std::string_view text, size_t from, size_t to) {
    const auto* const bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = from; i < to;) {
      char32_t cp = 0;
      const size_t len = decode_utf8(bytes + i, bytes + to, &cp);
      if (len != 0 && detail::is_alphanumeric(cp)) return true;
      i += std::max<size_t>(len, 1);
    }
    return false;
  }

  // Appends `word`, cut into pieces of at most kMaxWordBytes at character boundaries.
  static void append_word(Span word, std::string_view text, std::vector<Span>& out) {
    const auto* const bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (word.to - word.from > kMaxWordBytes) {
      size_t cut = word.from;
      for (;;) {
        char32_t cp = 0;
        const size_t len = std::max<size_t>(decode_utf8(bytes + cut, bytes + word.to, &cp), 1);
        if (cut + len - word.from > kMaxWordBytes) break;
        cut += len;
      }
      out.push_back({word.from, cut});
      word.from = cut;
    }
    out.push_back(word);
  }

  std::unique_ptr<icu::BreakIterator> iter_;  // null when ICU could not make one
};

WordTokenizer::WordTokenizer() = default;

WordTokenizer::WordTokenizer(const WordTokenizer& other)
    : text_(other.text_), pos_(other.pos_), words_(other.words_), next_word_(other.next_word_) {}

WordTokenizer& WordTokenizer::operator=(const WordTokenizer& other) {
  text_ = other.text_;
  pos_ = other.pos_;
  words_ = other.words_;
  next_word_ = other.next_word_;
  return *this;
}

WordTokenizer::WordTokenizer(WordTokenizer&& other) noexcept = default;
WordTokenizer& WordTokenizer::operator=(WordTokenizer&& other) noexcept = default;
WordTokenizer::~WordTokenizer() = default;

bool WordTokenizer::advance(Token& token) {
  ++token.position;
  const auto* const begin = reinterpret_cast<const uint8_t*>(text_.data());
  const uint8_t* const end = begin + text_.size();
  for (;;) {
    if (next_word_ < words_.size()) {
      emit_word(words_[next_word_++], token);
      return true;
    }
    // Skip separators; stop at the first character of a token.
    const uint8_t* p = begin + pos_;
    size_t emoji = 0;
    bool dictionary = false;
    while (p < end) {
      if (*p < 0x80) {
        if (detail::kAsciiAlphanumeric[*p]) break;
        if ((*p == '#' || *p == '*') && (emoji = detail::emoji_length(p, end)) != 0) break;
        ++p;
        continue;
      }
      char32_t cp = 0;
      const size_t len = decode_utf8(p, end, &cp);
      if (len == 0) {
        ++p;
        continue;
      }
      if ((dictionary = detail::is_dictionary_script(cp))) break;
      if (detail::is_alphanumeric(cp)) break;
      if ((emoji = detail::emoji_length(p, end)) != 0) break;
      p += len;
    }
    if (p == end) {
      pos_ = text_.size();
      return false;
    }
    if (dictionary) {
      pos_ = static_cast<size_t>(segment_run(p) - begin);  // queues its words, if any
      continue;
    }
    const auto from = static_cast<size_t>(p - begin);
    if (emoji != 0) {
      pos_ = from + emoji;
      emit_emoji({from, pos_}, token);
      return true;
    }
    // A run of letters and digits.
    const uint8_t* const start = p;
    while (p < end) {
      if (*p < 0x80) {
        if (!detail::kAsciiAlphanumeric[*p]) break;
        ++p;
        continue;
      }
      char32_t cp = 0;
      const size_t len = decode_utf8(p, end, &cp);
      if (len == 0 || detail::is_dictionary_script(cp) || !detail::is_alphanumeric(cp)) break;
      p += len;
    }
    // A keycap's digit does not belong to the word before it ("a1" + U+20E3).
    if (p < end && *p >= 0x80 && p[-1] >= '0' && p[-1] <= '9') {
      if (const size_t keycap = detail::emoji_length(p - 1, end); keycap != 0) {
        if (p - 1 == start) {
          pos_ = from + keycap;
          emit_emoji({from, pos_}, token);
          return true;
        }
        --p;
      }
    }
    pos_ = static_cast<size_t>(p - begin);
    emit_word({from, pos_}, token);
    return true;
  }
}

const uint8_t* WordTokenizer::segment_run(const uint8_t* p) {
  const auto* const begin = reinterpret_cast<const uint8_t*>(text_.data());
  const uint8_t* const end = begin + text_.size();
  const uint8_t* q = p;
  while (q < end) {
    char32_t cp = 0;
    const size_t len = decode_utf8(q, end, &cp);
    if (len == 0 || !detail::is_dictionary_script(cp) ||
        static_cast<size_t>(q - p) + len > kMaxRunBytes) {
      break;
    }
    q += len;
  }
  words_.clear();
  next_word_ = 0;
  if (segmenter_ == nullptr) segmenter_ = std::make_unique<Segmenter>();
  segmenter_->split(text_, static_cast<size_t>(p - begin), static_cast<size_t>(q - begin), words_);
  return q;
}

void WordTokenizer::emit_emoji(Span span, Token& token) const {
  token.offset_from = span.from;
  token.offset_to = span.to;
  const std::string_view bytes = text_.substr(span.from, span.to - span.from);
  // U+FE0E and U+FE0F are EF B8 8E and EF B8 8F.
  token.text.clear();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\xEF' && i + 2 < bytes.size() && bytes[i + 1] == '\xB8' &&
        (bytes[i + 2] == '\x8E' || bytes[i + 2] == '\x8F')) {
      i += 2;
      continue;
    }
    token.text.push_back(bytes[i]);
  }
}

}  // namespace vorlane
