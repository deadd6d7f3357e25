/*
 * Passes words through the stemmer filter and checks the stems, the unchanged offsets, ill-formed
 * UTF-8 input, and copying and moving.
 */
#include "vorlane/tokenizer/stemmer.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// The offsets 3 and 9 are unrelated to the word's length; they only show that the filter rewrites
// the text and leaves them alone.
std::string stem(Stemmer& stemmer, std::string text) {
  Token t;
  t.text = std::move(text);
  t.offset_from = 3;
  t.offset_to = 9;
  EXPECT_TRUE(stemmer.filter(t));
  EXPECT_EQ(t.offset_from, 3u);
  EXPECT_EQ(t.offset_to, 9u);
  return t.text;
}

TEST(StemmerTest, SnowballEnglishStems) {
  // One stemmer handles all the words, so state left over from one would show up in the next.
  Stemmer stemmer;
  const std::pair<std::string, std::string> kCases[] = {
      {"running", "run"},
      {"caresses", "caress"},
      {"ponies", "poni"},
      {"generously", "generous"},
      {"skies", "sky"},
      {"dying", "die"},
      {"the", "the"},
      {"", ""},
      {"caf\xC3\xA9s", "caf\xC3\xA9"},  // UTF-8 passes through as UTF-8
  };
  for (const auto& [word, want] : kCases) {
    EXPECT_EQ(stem(stemmer, word), want) << word;
  }
}

TEST(StemmerTest, IllFormedInputDoesNotCrash) {
  Stemmer stemmer;
  for (const std::string word : {"\xFF", "abc\xC3", "\xE2\x82", "runn\x80ing", "\xF4\x90\x80"}) {
    stem(stemmer, word);
  }
}

TEST(StemmerTest, CopiesAndMovesOwnTheirStemmers) {
  Stemmer a;
  Stemmer b = a;
  EXPECT_EQ(stem(a, "flies"), "fli");
  EXPECT_EQ(stem(b, "jumping"), "jump");
  Stemmer c = std::move(a);
  // After the move, a is not used until this assignment, while c carries on in its place.
  a = b;  // a moved-from stemmer can be assigned again
  EXPECT_EQ(stem(a, "hopped"), "hop");
  EXPECT_EQ(stem(c, "stemming"), "stem");
}

}  // namespace
}  // namespace vorlane
