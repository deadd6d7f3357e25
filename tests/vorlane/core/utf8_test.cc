#include "vorlane/core/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(Utf8Test, ValidityWhereverTheSequenceSitsInAWord) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"\xc3\xa9", true},           // é
      {"\xe2\x82\xac", true},       // €
      {"\xf0\x9f\x98\x80", true},   // emoji
      {"\xc3", false},              // cut short
      {"\x80", false},              // lone continuation
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xff", false},
  };
  // Each sequence after 0..17 ASCII bytes and before 0..9 more, so it lands in and across
  // every position of the eight-byte steps.
  for (const Case& c : cases) {
    for (size_t before = 0; before < 18; ++before) {
      for (size_t after = 0; after < 10; ++after) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " " << after << " " << c.bytes;
      }
    }
  }
}

}  // namespace
}  // namespace vorlane
