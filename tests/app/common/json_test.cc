/*
 * Checks what JSON text becomes after JsonDocument::parse: which members can be found, how values
 * print, and which texts are errors. Parsed values are reached through root(), looked up with
 * json_member or json_text, and printed with to_compact_json or to_pretty_json. A failed parse
 * gives an error instead of a document, and those cases match only part of its message.
 */
#include "common/json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/support/app_test_support.h"

namespace app {
namespace {

using testing_app::AppErrorWith;
using testing_app::AppOk;

TEST(JsonTest, CompactFormKeepsMemberOrderAndExactIntegers) {
  const std::string text =
      R"( {"z":1, "a":[18446744073709551615, 9007199254740993, -9223372036854775808, 1.5, 1e2],)"
      R"( "m":{"b":null,"a":true,"c":false}, "s":"\u00fc\n\"\u0000x"} )";
  ASSERT_APP_OK_AND_ASSIGN(std::unique_ptr<JsonDocument> doc, JsonDocument::parse(text));
  // Integers must not pass through a double: 9007199254740993 is 2^53 + 1, which a double would
  // round. A number with an exponent is read as a double, so 1e2 prints as 100.0.
  EXPECT_EQ(to_compact_json(doc->root()),
            "{\"z\":1,\"a\":[18446744073709551615,9007199254740993,-9223372036854775808,1.5,"
            "100.0],\"m\":{\"b\":null,\"a\":true,\"c\":false},\"s\":\"\xC3\xBC\\n\\\"\\u0000x\"}");
  EXPECT_EQ(to_pretty_json(doc->root()["m"]),
            "{\n  \"b\": null,\n  \"a\": true,\n  \"c\": false\n}");
  // The u-umlaut takes two bytes in UTF-8, then newline, quote, NUL and x take one each, which
  // makes six.
  EXPECT_EQ(json_text(doc->root(), "s")->size(), 6u) << "an escaped NUL is part of the text";
  EXPECT_EQ(json_text(doc->root(), "z"), std::nullopt);
  EXPECT_EQ(json_member(doc->root()["a"], "z"), nullptr) << "an array has no members";
}

TEST(JsonTest, ARepeatedMemberIsReadFromItsLastOccurrenceAndKeptInTheText) {
  const std::string text =
      R"({"orderedItems":[],"n":1,"orderedItems":[{"id":"x"}],"t":"a","t":2,"t\u0000":"b"})";
  ASSERT_APP_OK_AND_ASSIGN(std::unique_ptr<JsonDocument> doc, JsonDocument::parse(text));
  const rapidjson::Value* items = json_member(doc->root(), "orderedItems");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(to_compact_json(*items), R"([{"id":"x"}])");
  EXPECT_EQ(json_text(doc->root(), "t"), std::nullopt) << "the last \"t\" is a number";
  // The explicit length keeps the NUL in the name; built from the literal alone, the view would
  // stop before it and ask for "t".
  EXPECT_EQ(json_text(doc->root(), std::string_view("t\0", 2)), "b");
  EXPECT_EQ(to_compact_json(doc->root()), text) << "the stored record keeps both";
}

TEST(JsonTest, ParsesFromAnOffsetAndRejectsWhatFollowsTheValue) {
  // Offset 11 is the "[" just after "window.x = ". Trailing whitespace is accepted, but the
  // semicolon in the next case is not.
  ASSERT_APP_OK_AND_ASSIGN(auto doc, JsonDocument::parse("window.x = [1, 2]\n", 11));
  EXPECT_EQ(to_compact_json(doc->root()), "[1,2]");
  EXPECT_THAT(JsonDocument::parse("window.x = [1, 2];", 11), AppErrorWith("invalid JSON"));
  // The text is five bytes long, so the reported position is the end of the input.
  EXPECT_THAT(JsonDocument::parse("[1, 2", 0), AppErrorWith("at byte 5"));
  EXPECT_THAT(JsonDocument::parse("", 0), AppErrorWith("invalid JSON"));
  EXPECT_THAT(JsonDocument::parse("[\"\\ud800\"]", 0), AppErrorWith("invalid JSON"))
      << "a lone surrogate escape cannot become UTF-8";
}

TEST(JsonTest, DeepNestingNeitherParsesNorPrintsRecursively) {
  constexpr size_t kDepth = 100000;
  const std::string text =
      "{\"a\":" + std::string(kDepth, '[') + "{\"k\":1}" + std::string(kDepth, ']') + "}";
  ASSERT_APP_OK_AND_ASSIGN(auto doc, JsonDocument::parse(text));
  std::string compact = to_compact_json(doc->root());
  EXPECT_EQ(compact, text);
  // Output falls back to the compact form here. At two spaces a level, indenting 100000 levels
  // would take about 10^10 bytes for the opening brackets alone.
  EXPECT_EQ(to_pretty_json(doc->root()), text) << "too deep to indent";
  // An unclosed document of the same depth is an error, not a crash.
  EXPECT_THAT(JsonDocument::parse(std::string(kDepth, '[')), AppErrorWith("invalid JSON"));
}

}  // namespace
}  // namespace app
