/*
 * Checks the helpers for text and bytes: UTF-8 validation and repair, strict number parsing,
 * quoting for messages, hex output and splitting of paths. Each test compares a helper's result
 * with literal expected values. debug_quoted also labels the UTF-8 cases, so it has to cope with
 * invalid bytes itself.
 */
#include "common/text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"

namespace app {
namespace {

TEST(TextTest, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The third row joins a two-, a three- and a four-byte sequence; the rows marked false each
  // break one rule of the encoding.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
      {"a\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_quoted(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    const std::string lossy = lossy_utf8(c.text);
    // Repair must give valid UTF-8 for every input, and must leave text that was already valid
    // unchanged.
    EXPECT_TRUE(is_valid_utf8(lossy));
    if (c.valid) {
      EXPECT_EQ(lossy, c.text);
    }
  }
  // The literals are split because "b" is a hex digit: "\xFFb" would be read as one escape. Each
  // bad byte here becomes U+FFFD, including the cut-off sequence at the end.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(TextTest, ParseU64AcceptsDigitsOnly) {
  EXPECT_EQ(parse_u64("0"), 0u);
  EXPECT_EQ(parse_u64("109876543210"), 109876543210u);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  // 18446744073709551616 is UINT64_MAX + 1, so overflow gives nullopt rather than a wrapped value.
  for (const char* bad : {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "1a", "activity"}) {
    EXPECT_EQ(parse_u64(bad), std::nullopt) << bad;
  }
}

TEST(TextTest, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(debug_quoted("x\n\t\r\x01\x7f"), R"("x\n\t\r\u{1}\u{7f}")");
  // A valid sequence is kept as it is, and only the stray byte 0xFF is written as an escape.
  EXPECT_EQ(debug_quoted("\xC3\xBC\xFF"), "\"\xC3\xBC\\xff\"");
  EXPECT_EQ(debug_quoted(std::string("\0", 1)), R"("\0")");
}

TEST(TextTest, HexLowerWritesEachByteHighDigitFirst) {
  const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(hex_lower(bytes), "00017f80abff");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(TextTest, PathComponents) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("outbox.json"), V{"outbox.json"});
  EXPECT_EQ(path_components("outbox.json/"), V{"outbox.json"});
  // A leading "." is kept, while one inside a path is dropped, as the next case shows. The extra
  // parentheses stop the macro from splitting its arguments at the comma between the braces.
  EXPECT_EQ(path_components("./outbox.json"), (V{".", "outbox.json"}));
  EXPECT_EQ(path_components("a/./b//c"), (V{"a", "b", "c"}));
  EXPECT_EQ(path_components("/a/../b"), (V{"/", "a", "..", "b"}));
  EXPECT_EQ(path_components(""), V{});
  EXPECT_EQ(path_components("."), V{"."});
  // An empty word still gets its separators, hence two spaces.
  EXPECT_EQ(join_words({"a", "", "b"}), "a  b");
}

}  // namespace
}  // namespace app
