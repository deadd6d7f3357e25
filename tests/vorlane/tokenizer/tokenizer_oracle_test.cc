// The tokenizers against obvious slow versions built on ICU's own UTF-8 decoding and
// character properties, over random mixes of ASCII, other scripts and ill-formed bytes.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "vorlane/core/utf8.h"
#include "vorlane/tokenizer/simple_tokenizer.h"
#include "vorlane/tokenizer/text_analyzer.h"
#include "vorlane/tokenizer/whitespace_tokenizer.h"

#include "token_test_util.h"

namespace vorlane {
namespace {

using testing_tokens::analyze;
using testing_tokens::tok;

// Ill-formed sequences (c < 0) are always separators; ICU may swallow several bytes of one
// at a time where the tokenizers step byte by byte, which yields the same tokens.
template <typename InToken>
std::vector<Token> slow_tokenize(std::string_view text, InToken in_token) {
  std::vector<Token> tokens;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t start = -1;
  size_t position = 0;
  auto close = [&](int32_t end) {
    if (start < 0) return;
    tokens.push_back(tok(std::string(text.substr(start, end - start)), position++,
                         static_cast<size_t>(start), static_cast<size_t>(end)));
    start = -1;
  };
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && in_token(c)) {
      if (start < 0) start = at;
    } else {
      close(at);
    }
  }
  close(length);
  return tokens;
}

bool slow_alphanumeric(UChar32 c) {
  const int8_t type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool slow_not_ascii_whitespace(UChar32 c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
}

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {
      "a",
      "Z",
      "q",
      "7",
      "0",
      " ",
      "  ",
      ",",
      "'",
      "-",
      "\t",
      "\v",
      "\n",
      "_",
      "\xC3\xA9",          // é
      "\xC3\x89",          // É
      "\xC3\x9F",          // ß
      "\xE6\x97\xA5",      // 日
      "\xD9\xA3",          // Arabic-Indic three (Nd)
      "\xE2\x85\xAB",      // roman numeral twelve (Nl)
      "\xC2\xBD",          // one half (No)
      "\xCC\x81",          // combining acute (Mn)
      "\xC2\xA0",          // no-break space
      "\xE2\x80\x94",      // em dash
      "\xF0\x9F\x98\x80",  // emoji
      "\xF0\x9D\x90\x80",  // mathematical bold A
      "\xFF",
      "\xC3",
      "\x80",
      "\xE2\x82",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "\xF4\x90\x80\x80",
  };
  std::uniform_int_distribution<size_t> len(0, 24);
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (size_t n = len(rng); n > 0; --n)
    text += kPieces[pick(rng)];
  return text;
}

TEST(TokenizerOracleTest, SimpleAndWhitespaceMatchSlowVersions) {
  TextAnalyzer simple = TextAnalyzer::build(SimpleTokenizer{});
  TextAnalyzer whitespace = TextAnalyzer::build(WhitespaceTokenizer{});
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng);
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(analyze(simple, text), slow_tokenize(text, slow_alphanumeric));
    ASSERT_EQ(analyze(whitespace, text), slow_tokenize(text, slow_not_ascii_whitespace));
  }
}

// The decoder at every start offset of every two-byte prefix, followed by continuation-like
// and other bytes, against ICU's: same verdict, same length, same value.
TEST(Utf8DecoderTest, AgreesWithIcuOnWellFormedness) {
  const uint8_t kTails[][3] = {
      {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}, {0x8F, 0xA0, 0x90}, {0x41, 0x80, 0x80},
      {0x80, 0x41, 0x80}, {0x80, 0x80, 0xC0}, {0x9F, 0x80, 0x80}, {0xA0, 0x80, 0x80},
  };
  for (uint32_t b0 = 0; b0 < 256; ++b0) {
    for (uint32_t b1 = 0; b1 < 256; ++b1) {
      for (const auto& tail : kTails) {
        const uint8_t bytes[5] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), tail[0],
                                  tail[1], tail[2]};
        for (int32_t size = 1; size <= 5; ++size) {
          int32_t i = 0;
          UChar32 want = 0;
          U8_NEXT(bytes, i, size, want);
          char32_t got = 0;
          const size_t len = decode_utf8(bytes, bytes + size, &got);
          if (want < 0) {
            ASSERT_EQ(len, 0u) << b0 << " " << b1 << " size " << size;
          } else {
            ASSERT_EQ(len, static_cast<size_t>(i)) << b0 << " " << b1 << " size " << size;
            ASSERT_EQ(got, static_cast<char32_t>(want)) << b0 << " " << b1;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorlane
