/*
 * Tests word segmentation in three ways: a table of exact results from the "default" analyzer, a
 * comparison with SimpleTokenizer on scripts that need no dictionary, and random mixed text
 * checked for general rules. Further tests cover stemming, a very long run, a copy taken in
 * midstream and several threads. Offsets count UTF-8 bytes of the input, whereas positions count
 * emitted tokens, so skipped punctuation leaves a gap in the offsets but none in the positions.
 */
#include "vorlane/tokenizer/word_tokenizer.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "vorlane/tokenizer/simple_tokenizer.h"
#include "vorlane/tokenizer/text_analyzer.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

#include "token_test_util.h"

namespace vorlane {
namespace {

using ::testing::ElementsAre;
using testing_tokens::analyze;
using testing_tokens::texts;
using testing_tokens::tok;

// The manager is a temporary here, so the returned analyzer has to work without it. The optional
// is dereferenced unchecked and relies on "default" being registered.
TextAnalyzer default_analyzer() {
  return *TokenizerManager::default_manager().get("default");
}

struct WordCase {
  std::string name;  // for the test's label
  std::string text;
  std::vector<Token> tokens;  // from the "default" analyzer
};

// googletest prints the parameter with this, so a failing case shows its name instead of the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const WordCase& c) {
  return os << c.name;
}

// To work out offsets, add up UTF-8 lengths. In "猫。「」犬" the three marks fill bytes 3 to 12, so 犬
// starts at 12 but has position 1. The first keycap is 1 + 3 + 3 = 7 bytes long, although its
// token text lacks the 3-byte selector. The Korean word of 48 bytes is cut after 13 syllables, at
// 39, because a fourteenth would bring the piece to 42 and past the 40-byte limit.
const WordCase kCases[] = {
    // Dictionary words. 微博 is not in ICU's dictionary: it falls apart into its characters,
    // here and in a query alike, so a phrase query finds it.
    {"Chinese",
     "我在微博上看到了",
     {tok("我在", 0, 0, 6), tok("微", 1, 6, 9), tok("博", 2, 9, 12), tok("上", 3, 12, 15),
      tok("看到", 4, 15, 21), tok("了", 5, 21, 24)}},
    {"Japanese kanji and kana; the full stop takes no position",
     "東京都に住んでいます。今日は",
     {tok("東京", 0, 0, 6), tok("都", 1, 6, 9), tok("に", 2, 9, 12), tok("住", 3, 12, 15),
      tok("んで", 4, 15, 21), tok("い", 5, 21, 24), tok("ます", 6, 24, 30), tok("今日", 7, 33, 39),
      tok("は", 8, 39, 42)}},
    {"Katakana with the prolonged sound mark, and CJK punctuation",
     "カレーライス、ラーメン。",
     {tok("カレーライス", 0, 0, 18), tok("ラーメン", 1, 21, 33)}},
    {"Korean words stay whole between spaces",
     "안녕하세요 서울에서",
     {tok("안녕하세요", 0, 0, 15), tok("서울에서", 1, 16, 28)}},
    {"Thai words keep their tone marks",
     "สวัสดีครับ ผมชื่อ",
     {tok("สวัสดี", 0, 0, 18), tok("ครับ", 1, 18, 30), tok("ผม", 2, 31, 37), tok("ชื่อ", 3, 37, 49)}},
    {"Latin and CJK without spaces",
     "iPhone用のケースをAmazonで",
     {tok("iphone", 0, 0, 6), tok("用", 1, 6, 9), tok("の", 2, 9, 12), tok("ケース", 3, 12, 21),
      tok("を", 4, 21, 24), tok("amazon", 5, 24, 30), tok("で", 6, 30, 33)}},
    {"digits before a Han character",
     "Rust言語で2024年",
     {tok("rust", 0, 0, 4), tok("言語", 1, 4, 10), tok("で", 2, 10, 13), tok("2024", 3, 13, 17),
      tok("年", 4, 17, 20)}},
    {"a 30-character run is indexed word by word",
     "今天上午中华人民共和国国务院总理在北京会见了美国国务卿一行人",
     {tok("今天", 0, 0, 6), tok("上午", 1, 6, 12), tok("中华", 2, 12, 18), tok("人民", 3, 18, 24),
      tok("共和国", 4, 24, 33), tok("国务院", 5, 33, 42), tok("总理", 6, 42, 48),
      tok("在", 7, 48, 51), tok("北京", 8, 51, 57), tok("会见", 9, 57, 63), tok("了", 10, 63, 66),
      tok("美国", 11, 66, 72), tok("国务卿", 12, 72, 81), tok("一行", 13, 81, 87),
      tok("人", 14, 87, 90)}},
    {"a word of 40 bytes or more is cut into pieces the length filter keeps",
     "대한민국헌법제일조제일항에따르면",  // 16 syllables, 48 bytes, one word to ICU
     {tok("대한민국헌법제일조제일항에", 0, 0, 39), tok("따르면", 1, 39, 48)}},
    {"four-byte Han characters are cut at character boundaries",
     "𠀋𠀋𠀋𠀋𠀋𠀋𠀋𠀋𠀋𠀋x",
     {tok("𠀋", 0, 0, 4), tok("𠀋", 1, 4, 8), tok("𠀋", 2, 8, 12), tok("𠀋", 3, 12, 16),
      tok("𠀋", 4, 16, 20), tok("𠀋", 5, 20, 24), tok("𠀋", 6, 24, 28), tok("𠀋", 7, 28, 32),
      tok("𠀋", 8, 32, 36), tok("𠀋", 9, 36, 40), tok("x", 10, 40, 41)}},
    {"a run of punctuation only yields nothing",
     "猫。「」犬",
     {tok("猫", 0, 0, 3), tok("犬", 1, 12, 15)}},
    {"fullwidth Latin stays one word; halfwidth katakana is segmented",
     "ＡＢＣ１２３ｶﾀｶﾅ",
     {tok("ａｂｃ１２３", 0, 0, 18), tok("ｶﾀｶﾅ", 1, 18, 30)}},

    // Emoji, one token each; variation selectors are left out of the text only.
    {"repeated emoji", "💀💀", {tok("💀", 0, 0, 4), tok("💀", 1, 4, 8)}},
    {"emoji between letters", "a😀b", {tok("a", 0, 0, 1), tok("😀", 1, 1, 5), tok("b", 2, 5, 6)}},
    {"zero width joiner sequence", "👨‍👩‍👧!", {tok("👨‍👩‍👧", 0, 0, 18)}},
    {"skin tone, also on a pictograph of text presentation",
     "👍🏽 ☝🏽",
     {tok("👍🏽", 0, 0, 8), tok("☝🏽", 1, 9, 16)}},
    {"flags pair their regional indicators", "🇯🇵🇺🇸", {tok("🇯🇵", 0, 0, 8), tok("🇺🇸", 1, 8, 16)}},
    {"subdivision flag with tag characters",
     "🏴󠁧󠁢󠁥󠁮󠁧󠁿",
     {tok("🏴󠁧󠁢󠁥󠁮󠁧󠁿", 0, 0, 28)}},
    {"rainbow flag, with and without the selector",
     "🏳️‍🌈 🏳‍🌈",
     {tok("🏳‍🌈", 0, 0, 14), tok("🏳‍🌈", 1, 15, 26)}},
    {"keycaps, with and without the selector, also right after a letter",
     "1️⃣ #️⃣ a2⃣",
     {tok("1⃣", 0, 0, 7), tok("#⃣", 1, 8, 15), tok("a", 2, 16, 17), tok("2⃣", 3, 17, 21)}},
    {"a pictograph is an emoji only when presented as one",
     "I ❤️ NY, I ❤ NY ©",
     {tok("i", 0, 0, 1), tok("❤", 1, 2, 8), tok("ny", 2, 9, 11), tok("i", 3, 13, 14),
      tok("ny", 4, 19, 21)}},
    {"ideographic pictographs are emoji, not words",
     "🉐㊗️日",
     {tok("🉐", 0, 0, 4), tok("㊗", 1, 4, 10), tok("日", 2, 10, 13)}},
    {"a digit followed by the selector alone is a digit", "1️", {tok("1", 0, 0, 1)}},
    {"a joiner to a letter ends the emoji", "😀‍a", {tok("😀", 0, 0, 4), tok("a", 1, 7, 8)}},
};

class WordTokenizerTableTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordTokenizerTableTest, DefaultAnalyzerYieldsWordsAndEmoji) {
  TextAnalyzer analyzer = default_analyzer();
  // Whole vectors are compared, so a surplus or missing token fails as well as a wrong one.
  EXPECT_EQ(analyze(analyzer, GetParam().text), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(DefaultManager, WordTokenizerTableTest, ::testing::ValuesIn(kCases));

TEST(WordTokenizerTest, EnStemKeepsCjkAndEmojiAsTheyAre) {
  TextAnalyzer analyzer = *TokenizerManager::default_manager().get("en_stem");
  // Only the English word changes; 微 and 博 come apart just as they do with "default".
  EXPECT_THAT(texts(analyze(analyzer, "Running 微博 💀")), ElementsAre("run", "微", "博", "💀"));
}

// The pieces of `list`, separated by '|'.
std::vector<std::string> split_pieces(std::string_view list) {
  std::vector<std::string> pieces;
  // The view is a by-value parameter, so cutting its front leaves the caller's view alone. A piece
  // cannot itself contain '|'.
  for (size_t bar = list.find('|'); bar != std::string_view::npos; bar = list.find('|')) {
    pieces.emplace_back(list.substr(0, bar));
    list.remove_prefix(bar + 1);
  }
  // What follows the last bar is added even when empty: "a|b" gives two pieces, and "a|" gives "a"
  // and an empty one.
  pieces.emplace_back(list);
  return pieces;
}

// Random text from pieces, for the oracle and property tests below.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, size_t max_len) {
  // Both bounds are inclusive, so empty text occurs too. max_len counts pieces, not bytes.
  std::uniform_int_distribution<size_t> len(0, max_len);
  // pieces must not be empty, or size() - 1 wraps around and the index runs out of range.
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::string text;
  // Nothing separates the pieces, so fragments can join into a character: "\xC3" followed by
  // "\x80" is a well-formed À.
  for (size_t n = len(rng); n > 0; --n)
    text += pieces[pick(rng)];
  return text;
}

TEST(WordTokenizerTest, OtherScriptsGetTheSimpleTokenizersTokens) {
  // Nothing of a dictionary script and no emoji, but pictographs without U+FE0F, keycap
  // bases and cut-short sequences.
  const std::vector<std::string> pieces = split_pieces(
      "a|Z|7|0|#|*| |,|'|-|\t|\n|_|é|É|ß|Ω|Ж|ا|٣|Ⅻ|½|\xCC\x81|\xC2\xA0|—|©|❤|✈|™|"
      "𝐀|\xFF|\xC3|\x80|\xE2\x82|\xEF\xB8|\xED\xA0\x80|\xF4\x90\x80\x80");
  // Neither analyzer is given a filter, so lower-casing or dropping long words cannot hide a
  // difference between the tokenizers.
  TextAnalyzer simple = TextAnalyzer::build(SimpleTokenizer{});
  TextAnalyzer word = TextAnalyzer::build(WordTokenizer{});
  // The fixed seed repeats the same texts from run to run, and the trace below prints the one that
  // failed.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, pieces, 24);
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(analyze(word, text), analyze(simple, text));
  }
}

// The input bytes of a token with the variation selectors left out.
std::string without_selectors(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // These are U+FE0E and U+FE0F. Near the end substr returns fewer than three bytes, which
    // simply do not match.
    if (bytes.substr(i, 3) == "\xEF\xB8\x8E" || bytes.substr(i, 3) == "\xEF\xB8\x8F") {
      // Together with the loop's own increment this skips the three bytes of the selector.
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// Whether a character at this place must end up inside some token: letters and digits of
// any script, and characters shown as emoji by default.
bool must_be_indexed(UChar32 c) {
  // Digits and other numbers are not alphabetic to ICU, so their types are tested separately. A
  // bare ❤ meets none of these conditions, which leaves the tokenizer free to skip it.
  const int8_t type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER ||
         u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
}

TEST(WordTokenizerTest, MixedTextLosesNoWordAndKeepsPositionsAndOffsetsInOrder) {
  const std::vector<std::string> pieces = split_pieces(
      "a|Z|7|1|#| |,|。|、|日|本|語|の|カ|ー|ก|\xE0\xB9\x88|한|국|é|𠀋|\xFF|\xE6\x97|"
      "😀|👍|🏽|\xE2\x80\x8D|\xEF\xB8\x8F|\xE2\x83\xA3|❤|🇯|🉐|㊗");
  // Without filters the token text can be compared with the input bytes directly; lower-casing
  // would break that for "Z".
  TextAnalyzer word = TextAnalyzer::build(WordTokenizer{});
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, pieces, 40);
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::vector<Token> tokens = analyze(word, text);
    // One flag per input byte, set for the bytes that lie inside some token.
    std::vector<bool> covered(text.size(), false);
    size_t last_end = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      // Positions run without gaps, whatever was skipped between two tokens.
      ASSERT_EQ(t.position, i);
      // Tokens may touch but not overlap, and the next check rules out empty ones.
      ASSERT_LE(last_end, t.offset_from);
      ASSERT_LT(t.offset_from, t.offset_to);
      // This has to come before the substr and the writes to covered, which rely on the end being
      // within the text.
      ASSERT_LE(t.offset_to, text.size());
      ASSERT_EQ(t.text, without_selectors(std::string_view(text).substr(
                            t.offset_from, t.offset_to - t.offset_from)));
      for (size_t b = t.offset_from; b < t.offset_to; ++b)
        covered[b] = true;
      last_end = t.offset_to;
    }
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // U8_NEXT moves i past the character or ill-formed sequence, so the loop has no increment and
    // the start is kept in at.
    for (int32_t i = 0; i < length;) {
      const int32_t at = i;
      UChar32 c = 0;
      U8_NEXT(s, i, length, c);
      if (c >= 0 && must_be_indexed(c)) {
        // The character's first byte stands for the whole; a dropped word or emoji leaves it
        // unset.
        ASSERT_TRUE(covered[at]) << "byte " << at;
      }
    }
  }
}

TEST(WordTokenizerTest, VeryLongRunIsCutButLosesNothing) {
  // 15000 repetitions make 180000 bytes. 64 KiB is 65536 = 5461 * 12 + 4, which falls inside the
  // three bytes of 本, so a cut made blindly at that size would split a character.
  std::string text;
  for (int i = 0; i < 15000; ++i)
    text += "日本語の";  // 12 bytes, so the run passes 64 KiB in the middle of a word
  TextAnalyzer analyzer = default_analyzer();
  std::string joined;
  size_t count = 0;
  size_t last_end = 0;
  analyzer.token_stream(text).process([&](const Token& t) {
    // The text has no separators, so each token must begin where the one before ended.
    EXPECT_EQ(t.offset_from, last_end);
    last_end = t.offset_to;
    joined += t.text;
    ++count;
  });
  // Also catches a tail that was never emitted, which the offset check inside the callback cannot
  // see.
  EXPECT_EQ(joined, text);
  // Two tokens per repetition, such as 日本語 and の, make 30000. More are allowed, since cutting the
  // run may split a word.
  EXPECT_GE(count, 30000u);
}

TEST(WordTokenizerTest, CopyTakenInsideARunContinuesOnItsOwn) {
  TextAnalyzer a = default_analyzer();
  TokenStream& s = a.token_stream("我在微博上看到了");
  // Stops after 我在, with the rest of the run still to come, so the copy is made in the middle of
  // segmentation.
  ASSERT_TRUE(s.advance());
  TextAnalyzer b = a;
  // Running the copy on other text must not disturb s, which is read to its end only afterwards.
  EXPECT_THAT(texts(analyze(b, "東京都")), ElementsAre("東京", "都"));
  std::vector<std::string> rest;
  while (s.advance())
    rest.push_back(s.token().text);
  // 我在 is absent because the first advance took it before the copy was made.
  EXPECT_THAT(rest, ElementsAre("微", "博", "上", "看到", "了"));
}

TEST(WordTokenizerTest, ClonesSegmentOnSeveralThreadsAtOnce) {
  const std::string text = "東京都に住んでいます。我在微博上看到了 สวัสดีครับ 💀";
  TextAnalyzer first = default_analyzer();
  // Computed before any thread starts, as the reference for all of them.
  const std::vector<Token> want = analyze(first, text);
  std::vector<std::thread> threads;
  // Each thread writes its own int, so no lock is needed. A vector<bool> would not do, as its
  // elements can share a byte.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is captured
    // by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        TextAnalyzer analyzer = default_analyzer();  // a new ICU iterator each round
        if (analyze(analyzer, text) != want) ++mismatches[t];
      }
    });
  }
  // The counts may be read, and the captured locals destroyed, only after the threads have
  // finished.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_THAT(mismatches, ElementsAre(0, 0, 0, 0));
}

}  // namespace
}  // namespace vorlane
