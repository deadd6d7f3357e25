#include "vorlane/tokenizer/detail/char_class.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include "vorlane/core/result.h"
#include "vorlane/core/utf8.h"

namespace vorlane::detail {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kCombiningKeycap = 0x20E3;
constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;

bool is_regional_indicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool is_skin_tone(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool is_tag(char32_t c) {
  return c >= 0xE0020 && c <= 0xE007F;
}
bool is_pictograph(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}
// What may follow an emoji and still belong to it.
bool is_emoji_modifier(char32_t c) {
  return c == kEmojiPresentation || c == kTextPresentation || c == kCombiningKeycap ||
         is_skin_tone(c) || is_tag(c);
}

// The character at `p` as decode_utf8 gives it; 0 at the end or at an ill-formed byte.
size_t peek(const uint8_t* p, const uint8_t* end, char32_t* c) {
  return p < end ? decode_utf8(p, end, c) : 0;
}

const icu::UnicodeSet& dictionary_scripts() {
  static const icu::UnicodeSet* const kSet = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Pictographs among them (U+3297 circled ideograph congratulation) are emoji instead.
    auto* set = new icu::UnicodeSet(
        u"[[[:scx=Hani:][:scx=Hira:][:scx=Kana:][:scx=Hang:][:scx=Thai:]]"
        u"-[:Extended_Pictographic:]]",
        status);
    VL_CHECK(U_SUCCESS(status), "ICU rejected the set of dictionary scripts");
    set->freeze();  // frozen sets answer contains() from any thread
    return set;
  }();
  return *kSet;
}

}  // namespace

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  constexpr uint32_t kNumeric = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  return (U_GET_GC_MASK(cp) & kNumeric) != 0 || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC);
}

bool in_dictionary_script_set(char32_t c) {
  return dictionary_scripts().contains(static_cast<UChar32>(c));
}

size_t emoji_length(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = p;
  char32_t c = 0;
  const size_t len = decode_utf8(p, end, &c);
  if (len == 0) return 0;
  q += len;
  char32_t next = 0;
  const size_t next_len = peek(q, end, &next);
  if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
    // A keycap; the digit alone is a word.
    if (next_len != 0 && next == kEmojiPresentation) {
      const size_t mark_len = peek(q + next_len, end, &next);
      if (mark_len == 0 || next != kCombiningKeycap) return 0;
    } else if (next_len == 0 || next != kCombiningKeycap) {
      return 0;
    }
  } else if (is_regional_indicator(c)) {
    if (next_len != 0 && is_regional_indicator(next)) q += next_len;
  } else if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) {
    // Pictographs such as U+2764 heavy black heart are text unless asked to be emoji.
    if (!is_pictograph(c) || next_len == 0) return 0;
    char32_t joined = 0;
    const bool presented = next == kEmojiPresentation || is_skin_tone(next) ||
                           (next == kZeroWidthJoiner && peek(q + next_len, end, &joined) != 0 &&
                            is_pictograph(joined));
    if (!presented) return 0;
  }
  // The modifiers of this part, then a joiner and the next pictograph, as often as they come.
  for (;;) {
    const size_t n = peek(q, end, &next);
    if (n == 0) break;
    if (is_emoji_modifier(next)) {
      q += n;
      continue;
    }
    char32_t joined = 0;
    const size_t joined_len = next == kZeroWidthJoiner ? peek(q + n, end, &joined) : 0;
    if (joined_len == 0 || !is_pictograph(joined)) break;
    q += n + joined_len;
  }
  return static_cast<size_t>(q - p);
}

}  // namespace vorlane::detail
