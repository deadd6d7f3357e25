#include "vorlane/tokenizer/lower_caser.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "vorlane/tokenizer/raw_tokenizer.h"
#include "vorlane/tokenizer/text_analyzer.h"

#include "token_test_util.h"

namespace vorlane {
namespace {

using testing_tokens::analyze;
using testing_tokens::tok;

std::string utf8_of(UChar32 c) {
  uint8_t buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// The full lower-case mapping of one character on its own, in the root locale.
std::string icu_lower_of(UChar32 c) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  EXPECT_TRUE(U_SUCCESS(status)) << c;
  std::string result;
  for (int32_t i = 0; i < out_len;) {
    UChar32 d = 0;
    U16_NEXT(out, i, out_len, d);
    result += utf8_of(d);
  }
  return result;
}

std::string lower(LowerCaser& lc, std::string text) {
  Token t;
  t.text = std::move(text);
  EXPECT_TRUE(lc.filter(t));
  return t.text;
}

// Every scalar value, each alone: the ASCII path for the first 128, ICU's for the rest.
TEST(LowerCaserTest, EveryCharacterGetsItsFullMapping) {
  LowerCaser lc;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    ASSERT_EQ(lower(lc, utf8_of(c)), icu_lower_of(c)) << "U+" << std::hex << c;
  }
}

// Strings map character by character, with no context rules: a word-final capital sigma
// becomes σ like any other, and ASCII letters inside non-ASCII text lower as on the fast
// path.
TEST(LowerCaserTest, StringsMapCharacterByCharacter) {
  const std::vector<UChar32> kChars = {'A',   'z',   '1',    ' ',     0xC9,   0xDF, 0x130, 0x3A3,
                                       0x3A3, 0x391, 0x1E9E, 0x10400, 0x2C6F, 0x49, 0x307, 0x23A};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> len(0, 12);
  std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
  LowerCaser lc;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::string want;
    for (size_t n = len(rng); n > 0; --n) {
      const UChar32 c = kChars[pick(rng)];
      text += utf8_of(c);
      want += icu_lower_of(c);
    }
    ASSERT_EQ(lower(lc, text), want) << ::testing::PrintToString(text);
  }
}

TEST(LowerCaserTest, IllFormedBytesPassThroughAndOffsetsStay) {
  TextAnalyzer analyzer = TextAnalyzer::build(RawTokenizer{}, LowerCaser{});
  const std::string text =
      "\xC3\x80"
      "B\xFF"
      "C\xC3\xCE\xA3\xED\xA0\x80"
      "D";
  EXPECT_EQ(analyze(analyzer, text), std::vector<Token>{tok("\xC3\xA0"
                                                            "b\xFF"
                                                            "c\xC3\xCF\x83\xED\xA0\x80"
                                                            "d",
                                                            0, 0, text.size())});
}

}  // namespace
}  // namespace vorlane
