/*
 * Runs texts through the default manager's analyzers and through chains built by hand, comparing
 * tokens by text, position and byte offsets. Positions are given out before the filters run, and
 * offsets refer to the input bytes, so dropping or rewriting a token leaves the others' numbers
 * alone. A table covers the expected tokens for each analyzer. The remaining tests cover reusing
 * one analyzer for several texts, the two ways of draining a stream, and the independence of
 * copies.
 */
#include "vorlane/tokenizer/text_analyzer.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/tokenizer/lower_caser.h"
#include "vorlane/tokenizer/raw_tokenizer.h"
#include "vorlane/tokenizer/remove_long_filter.h"
#include "vorlane/tokenizer/simple_tokenizer.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

#include "token_test_util.h"

namespace vorlane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_tokens::analyze;
using testing_tokens::texts;
using testing_tokens::tok;

// One row of the table: an analyzer name, an input, and the tokens it must yield in order. Each
// token is written as text, position, start offset and end offset, with the end exclusive.
struct AnalyzerCase {
  std::string name;  // for the test's label
  std::string analyzer;
  std::string text;
  std::vector<Token> tokens;
};

// GoogleTest uses this operator to print the parameter, so a failure shows a readable label
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const AnalyzerCase& c) {
  return os << c.analyzer << ": " << c.name;
}

// Counts pieces, not bytes: a two-byte character repeated 20 times gives 40 bytes. Zero times
// gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// These two words sit on either side of the default length limit: 39 bytes are kept and 40 are
// dropped. They must be defined before the table, which reads them during its own initialization.
const std::string k39(39, 'b');
const std::string k40(40, 'b');

// In the dropped-word row, "alpha " takes bytes 0 to 5 and the long word 6 to 45, so "gamma"
// starts at 47 and has position 2. In the row that grows, a 2-byte capital and 37 letters make 39
// bytes, which pass the limit and then lower to 40. Literals are split after some hex escapes
// because an escape takes in all the hex digits that follow: "\x80" directly followed by "B" would
// be read as one escape.
const AnalyzerCase kCases[] = {
    // The simple tokenizer with remove-long and the lower-caser.
    {"punctuation separates",
     "default",
     "Hello, World!",
     {tok("hello", 0, 0, 5), tok("world", 1, 7, 12)}},
    {"40-byte word dropped leaving a position gap",
     "default",
     "alpha " + k40 + " gamma",
     {tok("alpha", 0, 0, 5), tok("gamma", 2, 47, 52)}},
    {"39-byte word kept",
     "default",
     "alpha " + k39 + " gamma",
     {tok("alpha", 0, 0, 5), tok(k39, 1, 6, 45), tok("gamma", 2, 46, 51)}},
    {"limit counts bytes, not characters: 20 x e-acute is 40 bytes",
     "default",
     "x " + repeat("\xC3\xA9", 20) + " y",
     {tok("x", 0, 0, 1), tok("y", 2, 43, 44)}},
    {"limit applies before lower-casing: 39 bytes that lower to 40 are kept",
     "default",
     "\xC4\xB0" + std::string(37, 'A'),
     {tok("i\xCC\x87" + std::string(37, 'a'), 0, 0, 39)}},
    {"letters and digits stay together",
     "default",
     "abc123 4x4",
     {tok("abc123", 0, 0, 6), tok("4x4", 1, 7, 10)}},
    {"apostrophe and hyphen split",
     "default",
     "don't well-known",
     {tok("don", 0, 0, 3), tok("t", 1, 4, 5), tok("well", 2, 6, 10), tok("known", 3, 11, 16)}},
    {"non-ASCII lower-casing keeps the input offsets",
     "default",
     "\xC3\x80"
     "B",
     {tok("\xC3\xA0"
          "b",
          0, 0, 3)}},
    {"mapping that grows: dotted capital I",
     "default",
     "\xC4\xB0stanbul",
     {tok("i\xCC\x87stanbul", 0, 0, 9)}},
    {"sigma lowers per character, also at the end of a word",
     "default",
     "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
     {tok("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", 0, 0, 8)}},
    {"CJK run is one token",
     "default",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E!",
     {tok("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 0, 0, 9)}},
    {"numbers of categories Nd, Nl and No",
     "default",
     "\xD9\xA3\xD9\xA4 \xE2\x85\xAB x\xC2\xB2",  // Arabic-Indic 34, roman XII, x squared
     {tok("\xD9\xA3\xD9\xA4", 0, 0, 4), tok("\xE2\x85\xBB", 1, 5, 8), tok("x\xC2\xB2", 2, 9, 12)}},
    {"four-byte letter, and an emoji as a token of its own",
     "default",
     "\xF0\x9D\x90\x80\xF0\x9F\x98\x80ok",  // mathematical bold A, grinning face
     {tok("\xF0\x9D\x90\x80", 0, 0, 4), tok("\xF0\x9F\x98\x80", 1, 4, 8), tok("ok", 2, 8, 10)}},
    {"combining accent is not alphanumeric",
     "default",
     "cafe\xCC\x81s",
     {tok("cafe", 0, 0, 4), tok("s", 1, 6, 7)}},
    {"no-break space separates",
     "default",
     "a\xC2\xA0"
     "b",
     {tok("a", 0, 0, 1), tok("b", 1, 3, 4)}},
    {"empty text", "default", "", {}},
    {"separators only", "default", " ,.;-- \t\n", {}},
    {"invalid byte is a separator",
     "default",
     "ab\xFF"
     "cd",
     {tok("ab", 0, 0, 2), tok("cd", 1, 3, 5)}},
    {"stray continuation bytes",
     "default",
     "\x80\xBF"
     "a\x80",
     {tok("a", 0, 2, 3)}},
    {"truncated sequence at the end", "default", "ab\xC3", {tok("ab", 0, 0, 2)}},
    {"truncated sequence inside", "default", "\xE2\x82x", {tok("x", 0, 2, 3)}},
    {"overlong and surrogate encodings",
     "default",
     "\xC0\xAF"
     "a\xED\xA0\x80"
     "b",
     {tok("a", 0, 2, 3), tok("b", 1, 6, 7)}},

    // The raw tokenizer: the whole text, unchanged.
    {"whole text", "raw", "Foo Bar", {tok("Foo Bar", 0, 0, 7)}},
    {"empty text gives one empty token", "raw", "", {tok("", 0, 0, 0)}},
    {"no length limit", "raw", std::string(100, 'Q'), {tok(std::string(100, 'Q'), 0, 0, 100)}},
    {"invalid bytes kept", "raw", "a\xFF\xC3", {tok("a\xFF\xC3", 0, 0, 3)}},

    // The whitespace tokenizer.
    {"tab separates", "whitespace", "a\tb", {tok("a", 0, 0, 1), tok("b", 1, 2, 3)}},
    {"vertical tab does not", "whitespace", "a\vb", {tok("a\vb", 0, 0, 3)}},
    {"punctuation and case kept",
     "whitespace",
     "Hello, World!",
     {tok("Hello,", 0, 0, 6), tok("World!", 1, 7, 13)}},
    {"all five separators", "whitespace", " \t\n\f\rx\r\n", {tok("x", 0, 5, 6)}},
    {"non-ASCII kept, no-break space included",
     "whitespace",
     "\xC3\x80\xC2\xA0z \xF0\x9F\x98\x80",
     {tok("\xC3\x80\xC2\xA0z", 0, 0, 5), tok("\xF0\x9F\x98\x80", 1, 6, 10)}},
    {"no length limit", "whitespace", k40 + " a", {tok(k40, 0, 0, 40), tok("a", 1, 41, 42)}},
    {"invalid byte is a separator",
     "whitespace",
     "a\xFF"
     "b",
     {tok("a", 0, 0, 1), tok("b", 1, 2, 3)}},

    // The English stemmer after "default".
    {"stems",
     "en_stem",
     "Running dogs, CARESSES",
     {tok("run", 0, 0, 7), tok("dog", 1, 8, 12), tok("caress", 2, 14, 22)}},
    {"long words dropped before stemming", "en_stem", k40 + " cats", {tok("cat", 1, 41, 45)}},
};

// An empty fixture that only carries the table row as its parameter.
class AnalyzerTableTest : public ::testing::TestWithParam<AnalyzerCase> {};

TEST_P(AnalyzerTableTest, YieldsTokensWithPositionsAndOffsets) {
  const AnalyzerCase& c = GetParam();
  // The analyzer is looked up anew for each row, and the result must be checked before use because
  // it is optional.
  std::optional<TextAnalyzer> analyzer = TokenizerManager::default_manager().get(c.analyzer);
  ASSERT_TRUE(analyzer.has_value());
  EXPECT_EQ(analyze(*analyzer, c.text), c.tokens);
}

INSTANTIATE_TEST_SUITE_P(DefaultManager, AnalyzerTableTest, ::testing::ValuesIn(kCases));

TEST(TextAnalyzerTest, StreamIsReusedFromTextToText) {
  // The length filter comes before the lower-caser, as in the default rows, so the limit applies
  // to the bytes of the input word.
  TextAnalyzer analyzer = TextAnalyzer::build(SimpleTokenizer{}, RemoveLongFilter{}, LowerCaser{});
  EXPECT_THAT(texts(analyze(analyzer, "One two three")), ElementsAre("one", "two", "three"));
  // A second text starts over at position 0, and a shorter text leaves nothing behind.
  EXPECT_EQ(analyze(analyzer, "X"), std::vector<Token>{tok("x", 0, 0, 1)});
  EXPECT_THAT(analyze(analyzer, ""), IsEmpty());
}

TEST(TextAnalyzerTest, AdvanceAndProcessAgree) {
  // A limit of 4 drops tokens of four bytes or more, so "cccc" goes as well as "eeeee".
  TextAnalyzer analyzer = TextAnalyzer::build(SimpleTokenizer{}, RemoveLongFilter(4));
  const std::string text = "a bb cccc dd eeeee f";
  std::vector<Token> by_advance;
  // The stream is a reference obtained from the analyzer, and asking for another stream starts it
  // over. The tokens are therefore copied out before the second pass.
  TokenStream& stream = analyzer.token_stream(text);
  // advance has to come before the first token is read, since it is what moves the stream onto a
  // token.
  while (stream.advance())
    by_advance.push_back(stream.token());
  EXPECT_THAT(texts(by_advance), ElementsAre("a", "bb", "dd", "f"));

  std::vector<Token> by_process;
  const size_t count =
      analyzer.token_stream(text).process([&](const Token& t) { by_process.push_back(t); });
  // process returns the number of tokens handed to the callback, 4 here, and not the 6 words found
  // by the tokenizer.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(by_process, by_advance);
  EXPECT_EQ(by_process[2].position, 3u);  // "cccc" was dropped after taking position 2
}

TEST(TextAnalyzerTest, DefaultConstructedIsRaw) {
  // Without a tokenizer or filters given, the whole text comes out as one token, with its case and
  // space kept.
  TextAnalyzer analyzer;
  EXPECT_EQ(analyze(analyzer, "A b"), std::vector<Token>{tok("A b", 0, 0, 3)});
}

TEST(TextAnalyzerTest, ClonesRunInterleavedWithoutDisturbingEachOther) {
  // Non-ASCII words exercise the lower-caser's scratch buffer, stems the stemmer's state.
  const std::string first =
      "\xC3\x84PFEL Running \xC3\x9C"
      "BER dogs";
  const std::string second = "CATS \xC3\x89T\xC3\x89 caresses \xCE\xA3IGMA";
  for (const char* name : {"default", "en_stem"}) {
    SCOPED_TRACE(name);
    std::optional<TextAnalyzer> a = TokenizerManager::default_manager().get(name);
    ASSERT_TRUE(a.has_value());
    // One copy is made by the copy constructor and the other by clone, so both ways are covered.
    TextAnalyzer b = *a;
    TextAnalyzer c = a->clone();
    // The expected tokens come from the copies running one text at a time, before any
    // interleaving.
    const std::vector<Token> want_first = analyze(b, first);
    const std::vector<Token> want_second = analyze(c, second);

    std::vector<Token> got_first;
    std::vector<Token> got_second;
    TokenStream& s1 = a->token_stream(first);
    // This restarts b, which already ran the first text, on the second one while a is in use.
    TokenStream& s2 = b.token_stream(second);
    bool more1 = true;
    bool more2 = true;
    while (more1 || more2) {
      // The flag is tested first, so a stream that has ended is not advanced again while the other
      // finishes.
      if (more1 && (more1 = s1.advance())) got_first.push_back(s1.token());
      if (more2 && (more2 = s2.advance())) got_second.push_back(s2.token());
    }
    EXPECT_EQ(got_first, want_first);
    EXPECT_EQ(got_second, want_second);
  }
}

TEST(TextAnalyzerTest, CopyTakenMidStreamIsIndependent) {
  TextAnalyzer a = TextAnalyzer::build(SimpleTokenizer{}, LowerCaser{});
  TokenStream& s = a.token_stream("Aa Bb Cc");
  ASSERT_TRUE(s.advance());
  // The copy is taken while a stands on its first token. Running the copy on another text must not
  // move a's stream, so the next advance still yields "bb" at position 1, bytes 3 to 5.
  TextAnalyzer b = a;
  EXPECT_THAT(texts(analyze(b, "Xx")), ElementsAre("xx"));
  ASSERT_TRUE(s.advance());
  EXPECT_EQ(s.token(), tok("bb", 1, 3, 5));
}

}  // namespace
}  // namespace vorlane
