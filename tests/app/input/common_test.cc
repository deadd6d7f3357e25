/*
 * Pins down the shared helpers for dates, JSON and text that the input code builds on. Most tests
 * run tables of accepted and rejected inputs, and the edge cases carry the meaning: what the
 * relaxed date parser allows beyond the strict one, which numbers survive a JSON round trip, and
 * which byte sequences count as UTF-8. The JSON tests parse into a document and print it again, so
 * parser and printer are checked together.
 */
#include "input/common.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input_test_util.h"

namespace app {
namespace {

using testing_input::AppErrorWith;
using testing_input::AppOk;

// Both parsers share one expected time. Whatever the strict one accepts in this table the relaxed
// one accepts too, with the same result.
struct DateCase {
  const char* text;
  bool strict_ok;
  bool relaxed_ok;
  int64_t nanos;  // when accepted
};

// Offsets are subtracted to reach UTC: 12:34:56+01:30 is 11:04:56Z, 5400 seconds less than the
// first row. A tenth fraction digit is dropped, not refused. Only the relaxed parser takes a space
// in place of the "T" or an offset without its colon, and neither goes without an offset.
const DateCase kDateCases[] = {
    {"2022-11-05T12:34:56Z", true, true, 1667651696000000000LL},
    {"2022-11-05t12:34:56z", true, true, 1667651696000000000LL},
    {"2022-11-05T12:34:56.123456789Z", true, true, 1667651696123456789LL},
    {"2022-11-05T12:34:56.1234567891Z", true, true, 1667651696123456789LL},
    {"2022-11-05T12:34:56+01:30", true, true, 1667646296000000000LL},
    {"2022-11-05T12:34:56-00:00", true, true, 1667651696000000000LL},
    {"2012-12-31 23:59:59 +0000", false, true, 1356998399000000000LL},
    {"2012-12-31 23:59:59+00:00", false, true, 1356998399000000000LL},
    {"2012-12-31T23:59:59+0100", false, true, 1356994799000000000LL},
    {"2022-11-05T12:34:56", false, false, 0},    // no offset
    {"2022-11-05T12:34:56.Z", false, false, 0},  // empty fraction
    {"2022-11-05", false, false, 0},
    {"2022-02-30T00:00:00Z", false, false, 0},  // no such day
    {"2022-11-05T24:00:00Z", false, false, 0},
    {"2022-11-05T12:34:56Z ", false, false, 0},  // trailing input
    {"22-11-05T12:34:56Z", false, false, 0},
    {"2022-1-05T12:34:56Z", false, false, 0},
    {"9999-12-31T23:59:59Z", false, false, 0},  // beyond the engine's dates
    {"", false, false, 0},
};

TEST(DateParsingTest, Rfc3339StrictAndRelaxed) {
  for (const DateCase& c : kDateCases) {
    SCOPED_TRACE(c.text);
    Result<vorlane::DateTime> strict = parse_rfc3339(c.text);
    Result<vorlane::DateTime> relaxed = parse_rfc3339_relaxed(c.text);
    EXPECT_EQ(strict.ok(), c.strict_ok);
    EXPECT_EQ(relaxed.ok(), c.relaxed_ok);
    if (strict.ok()) {
      EXPECT_EQ(strict->into_timestamp_nanos(), c.nanos);
    }
    if (relaxed.ok()) {
      EXPECT_EQ(relaxed->into_timestamp_nanos(), c.nanos);
    }
    // The wording is checked for the strict parser only.
    if (!strict.ok()) {
      EXPECT_THAT(strict, AppErrorWith("invalid date-time"));
    }
  }
}

TEST(DateParsingTest, TwitterFormats) {
  const char* const kLong = "%a %b %d %H:%M:%S %z %Y";
  const char* const kShort = "%Y-%m-%d %H:%M:%S %z";
  struct Case {
    const char* text;
    const char* format;
    // The marker works because all accepted times in the table lie after 1970 and are therefore
    // positive.
    int64_t secs;  // -1: rejected
  };
  // The offset again shifts the result: 21:19:24 +0100 equals 20:19:24 +0000, and -0500 adds 18000
  // seconds. The weekday must agree with the date, the offset takes no colon, and trailing input
  // is refused.
  const Case cases[] = {
      {"Wed Oct 10 20:19:24 +0000 2018", kLong, 1539202764},
      {"Wed Oct 10 21:19:24 +0100 2018", kLong, 1539202764},
      {"Thu Oct 10 20:19:24 +0000 2018", kLong, -1},  // wrong weekday
      {"Wed Oct 10 20:19:24 +00:00 2018", kLong, -1},
      {"Wed Oct 10 20:19:24 +0000 2018 ", kLong, -1},
      {"2013-01-17 22:52:54 +0000", kShort, 1358463174},
      {"2013-01-17 22:52:54 -0500", kShort, 1358481174},
      {"2013-01-17 22:52:54", kShort, -1},
      {"2013-01-17 22:52:54 +0000", kLong, -1},
      {"", kLong, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<vorlane::DateTime> t = parse_time_with_format(c.text, c.format);
    ASSERT_EQ(t.ok(), c.secs >= 0);
    if (t.ok()) {
      EXPECT_EQ(t->into_timestamp_secs(), c.secs);
    }
  }
}

// The integers are the largest unsigned 64-bit value, 2^53 + 1 and the smallest signed one. The
// first two would change if they passed through a double. A number written with an exponent does
// become one, so 1e2 is printed as 100.0.
TEST(JsonTest, CompactFormKeepsMemberOrderAndExactIntegers) {
  const std::string text =
      R"( {"z":1, "a":[18446744073709551615, 9007199254740993, -9223372036854775808, 1.5, 1e2],)"
      R"( "m":{"b":null,"a":true,"c":false}, "s":"\u00fc\n\"\u0000x"} )";
  ASSERT_APP_OK_AND_ASSIGN(std::unique_ptr<JsonDocument> doc, JsonDocument::parse(text));
  EXPECT_EQ(to_compact_json(doc->root()),
            "{\"z\":1,\"a\":[18446744073709551615,9007199254740993,-9223372036854775808,1.5,"
            "100.0],\"m\":{\"b\":null,\"a\":true,\"c\":false},\"s\":\"\xC3\xBC\\n\\\"\\u0000x\"}");
  EXPECT_EQ(to_pretty_json(doc->root()["m"]),
            "{\n  \"b\": null,\n  \"a\": true,\n  \"c\": false\n}");
  // Six bytes: two for the u-umlaut, then the line break, the quote, the NUL and the "x". A length
  // taken up to the NUL would give four.
  EXPECT_EQ(json_text(doc->root(), "s")->size(), 6u) << "an escaped NUL is part of the text";
  // The member exists but is a number, which is not converted to text.
  EXPECT_EQ(json_text(doc->root(), "z"), std::nullopt);
  EXPECT_EQ(json_member(doc->root()["a"], "z"), nullptr) << "an array has no members";
}

TEST(JsonTest, ParsesFromAnOffsetAndRejectsWhatFollowsTheValue) {
  // Offset 11 is the length of "window.x = ", so parsing begins at the bracket. White space may
  // follow the value, but the semicolon in the next case may not.
  ASSERT_APP_OK_AND_ASSIGN(auto doc, JsonDocument::parse("window.x = [1, 2]\n", 11));
  EXPECT_EQ(to_compact_json(doc->root()), "[1,2]");
  EXPECT_THAT(JsonDocument::parse("window.x = [1, 2];", 11), AppErrorWith("invalid JSON"));
  // The text is five bytes long, so the reported position is the end of the input, where the
  // closing bracket is missing.
  EXPECT_THAT(JsonDocument::parse("[1, 2", 0), AppErrorWith("at byte 5"));
  EXPECT_THAT(JsonDocument::parse("", 0), AppErrorWith("invalid JSON"));
  EXPECT_THAT(JsonDocument::parse("[\"\\ud800\"]", 0), AppErrorWith("invalid JSON"))
      << "a lone surrogate escape cannot become UTF-8";
}

TEST(JsonTest, DeepNestingNeitherParsesNorPrintsRecursively) {
  // Deep enough that one stack frame per level could exhaust the stack, in parsing as well as in
  // printing.
  constexpr size_t kDepth = 100000;
  const std::string text =
      "{\"a\":" + std::string(kDepth, '[') + "{\"k\":1}" + std::string(kDepth, ']') + "}";
  ASSERT_APP_OK_AND_ASSIGN(auto doc, JsonDocument::parse(text));
  std::string compact = to_compact_json(doc->root());
  // The input was built without any white space, so the compact form must give it back byte for
  // byte.
  EXPECT_EQ(compact, text);
  // At this depth the pretty printer falls back to the compact form; indentation growing with each
  // level would make the output enormous.
  EXPECT_EQ(to_pretty_json(doc->root()), text) << "too deep to indent";
  // An unclosed document of the same depth is an error, not a crash.
  EXPECT_THAT(JsonDocument::parse(std::string(kDepth, '[')), AppErrorWith("invalid JSON"));
}

TEST(TextTest, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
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
    // Shown in escaped form, because several of the texts are not valid UTF-8.
    SCOPED_TRACE(debug_quoted(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    const std::string lossy = lossy_utf8(c.text);
    // Must hold for each case, valid or not, while text that was valid has to come through
    // unchanged.
    EXPECT_TRUE(is_valid_utf8(lossy));
    if (c.valid) {
      EXPECT_EQ(lossy, c.text);
    }
  }
  // The stray byte and the cut-off sequence each become one U+FFFD. The literals are split because
  // a hex escape would otherwise take the following "b" as another digit.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(TextTest, ParseU64AcceptsDigitsOnly) {
  EXPECT_EQ(parse_u64("0"), 0u);
  EXPECT_EQ(parse_u64("109876543210"), 109876543210u);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  // The second value is one more than the maximum and must be refused instead of wrapping to 0.
  // Signs, spaces and trailing letters are refused as well.
  for (const char* bad : {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "1a", "activity"}) {
    EXPECT_EQ(parse_u64(bad), std::nullopt) << bad;
  }
}

TEST(TextTest, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(debug_quoted("x\n\t\r\x01\x7f"), R"("x\n\t\r\u{1}\u{7f}")");
  // Valid UTF-8 stays as it is, and only the stray byte is written as a hex escape.
  EXPECT_EQ(debug_quoted("\xC3\xBC\xFF"), "\"\xC3\xBC\\xff\"");
  // The length is given explicitly, since a string made from the bare literal would end at the NUL
  // and be empty.
  EXPECT_EQ(debug_quoted(std::string("\0", 1)), R"("\0")");
}

TEST(TextTest, PathComponents) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("outbox.json"), V{"outbox.json"});
  EXPECT_EQ(path_components("outbox.json/"), V{"outbox.json"});
  EXPECT_EQ(path_components("./outbox.json"), (V{".", "outbox.json"}));
  // An inner "." and an empty part between slashes vanish, but a leading "." is kept as in the
  // line above, so "./outbox.json" and "outbox.json" remain different.
  EXPECT_EQ(path_components("a/./b//c"), (V{"a", "b", "c"}));
  // The root is a component of its own, and ".." is kept and not resolved against "a".
  EXPECT_EQ(path_components("/a/../b"), (V{"/", "a", "..", "b"}));
  EXPECT_EQ(path_components(""), V{});
  EXPECT_EQ(path_components("."), V{"."});
  // An empty word still gets its separators, hence the two spaces.
  EXPECT_EQ(join_words({"a", "", "b"}), "a  b");
}

}  // namespace
}  // namespace app
