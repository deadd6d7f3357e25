// Reading JSON as a stream must give what reading the whole text and parsing it into one
// tree gives: the same elements and the same errors at the same bytes. Every test here
// compares the two.
#include "common/json_stream.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"

namespace app {
namespace {

using testing::HasSubstr;

std::string message(const Result<void>& r) {
  return r.ok() ? "" : r.error().to_string();
}

// What came out of one text: read and parse outcomes ("" for ok) and the elements as
// compact JSON.
struct Outcome {
  std::string read;
  std::string parse;
  std::vector<std::string> elements;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "read: \"" << o.read << "\" parse: \"" << o.parse << "\" " << o.elements.size()
      << " elements";
  for (size_t i = 0; i < o.elements.size() && i < 5; ++i)
    *os << "\n  " << o.elements[i].substr(0, 200);
}

// The oracle: the text as EntryReader::read_to_string leaves it (up to a read error at
// `fail_at`; nothing when it is not UTF-8), parsed whole by JsonDocument::parse.
Outcome whole(std::string text, std::optional<size_t> fail_at, const JsonArraySelector& select) {
  Outcome out;
  if (fail_at) text.resize(*fail_at);
  if (fail_at) out.read = "disk on fire";
  if (!is_valid_utf8(text)) {
    text.clear();
    if (!fail_at) out.read = "stream did not contain valid UTF-8";
  }
  size_t start = 0;
  if (select.from_first_bracket) {
    start = text.find('[');
    if (start == std::string::npos) {
      out.parse = "couldnt find start of array";
      return out;
    }
  }
  Result<std::unique_ptr<JsonDocument>> doc = JsonDocument::parse(text, start);
  if (!doc.ok()) {
    out.parse = doc.error().to_string();
    return out;
  }
  const rapidjson::Value& root = (*doc)->root();
  const rapidjson::Value* array = select.member.empty() ? &root : json_member(root, select.member);
  if (array != nullptr && array->IsArray()) {
    for (const rapidjson::Value& e : array->GetArray())
      out.elements.push_back(to_compact_json(e));
  }
  return out;
}

// The same text streamed in pieces of `chunk` bytes, failing at `fail_at`. Of several
// members of the selected name, the elements of the last one are what a tree gives.
Outcome streamed(const std::string& text, size_t chunk, std::optional<size_t> fail_at,
                 const JsonArraySelector& select) {
  size_t pos = 0;
  const size_t end = fail_at.value_or(text.size());
  const ReadBlockFn read = [&]() -> Result<vorlane::ByteSpan> {
    if (pos == end && fail_at) return Error("disk on fire");
    const size_t n = std::min(chunk, end - pos);
    const vorlane::ByteSpan piece = vorlane::as_bytes(std::string_view(text).substr(pos, n));
    pos += n;
    return piece;
  };
  Outcome out;
  std::map<uint64_t, std::vector<std::string>> by_member;
  uint64_t last_end = 0;
  const JsonStreamResult r = stream_json_array(
      read, select, [&](const rapidjson::Value& e, uint64_t element_end, uint64_t member) {
        if (select.member.empty()) {
          EXPECT_EQ(member, 0u);
        } else {
          EXPECT_FALSE(by_member.contains(member + 1)) << "members come in order";
        }
        by_member[member].push_back(to_compact_json(e));
        // The offset is just past the element.
        EXPECT_GT(element_end, last_end);
        EXPECT_LE(element_end, text.size());
        if (e.IsObject()) {
          EXPECT_EQ(text[element_end - 1], '}');
        }
        if (e.IsArray()) {
          EXPECT_EQ(text[element_end - 1], ']');
        }
        last_end = element_end;
      });
  out.read = message(r.read);
  out.parse = message(r.parse);
  uint64_t elements = 0;
  for (const auto& [member, values] : by_member)
    elements += values.size();
  const uint64_t last = select.member.empty() ? 0 : r.members - 1;
  if (by_member.contains(last)) out.elements = by_member[last];
  if (r.parse.ok()) {
    EXPECT_EQ(r.elements, elements);
    if (!select.member.empty()) {
      EXPECT_GE(r.members, by_member.size());
    }
  } else {
    out.elements.clear();  // a tree has none then; the caller drops what it got
  }
  EXPECT_EQ(pos, end) << "the whole text is read";
  return out;
}

// `n` small records, the i-th holding i, each followed by a comma.
std::string records(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += R"({"type":"Create","n":)" + std::to_string(i) + R"(,"t":"caf\u00e9 é"},)";
  return out;
}

struct TextCase {
  const char* name;
  std::string text;
  bool tweets = false;  // from the first '[', the root array; else the root's orderedItems
};

std::vector<TextCase> text_cases() {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string nul(1, '\0');
  return {
      {"items with nested values and non-objects",
       R"({"@context":"x","orderedItems":[{"a":1},{"b":[1,{"c":null}]},"s",3,[4,[5]],null,)"
       R"(true,{"d":{}},{"e":[]}],"totalItems":9})"},
      {"items last", R"({"x":1,"y":{"orderedItems":[1]},"orderedItems":[{"a":[2]}]})"},
      {"items missing", R"({"x":{"orderedItems":[{"a":1}]},"y":[{"z":1}]})"},
      {"items not an array", R"({"orderedItems":{"0":{"a":1}},"z":[{"a":1}]})"},
      {"first items not an array", R"({"orderedItems":"x","orderedItems":[{"a":1}]})"},
      {"two item arrays", R"({"orderedItems":[{"a":1}],"orderedItems":[{"b":2}]})"},
      {"empty items, then full ones", R"({"orderedItems":[],"x":1,"orderedItems":[{"b":2}]})"},
      {"items, then null", R"({"orderedItems":[{"a":1}],"orderedItems":null})"},
      {"three item arrays",
       R"({"orderedItems":[1],"orderedItems":[{"b":2},3],"orderedItems":[[4]],"z":[5]})"},
      {"escaped member name", R"({"ordered\u0049tems":[{"a":1}]})"},
      {"root array", R"([{"orderedItems":[{"a":1}]}])"},
      {"root scalar", R"("orderedItems")"},
      {"empty", ""},
      {"white space", " \n\t\r "},
      {"byte order mark", "\xEF\xBB\xBF{\"orderedItems\":[]}"},
      {"duplicate keys in a record", R"({"orderedItems":[{"a":1,"a":2,"b":{"c":1,"c":[]}}]})"},
      {"escapes and non-ASCII",
       R"({"orderedItems":[{"t":"\u00e9\ud83d\ude00 é😀 \/ \"\\\b\f\n\r\t \u0000x","k\u00e9":"€"}]})"},
      {"lone surrogate", R"({"orderedItems":[{"t":"\ud800"}]})"},
      {"bad escape", R"({"orderedItems":[{"t":"\x"}]})"},
      {"numbers",
       R"({"orderedItems":[{"n":[0,-0,1,-1,2147483647,2147483648,4294967295,4294967296,)"
       R"(9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,)"
       R"(-9223372036854775808,-9223372036854775809,0.1,1e-7,1E2,1.5e300,-0.0,2.5E-308,)"
       R"(123456789012345678901234567890,1.7976931348623157e308]}]})"},
      {"bad number", R"({"orderedItems":[{"n":01}]})"},
      {"deep record", R"({"orderedItems":[{"d":)" + deep + "}]}"},
      {"unclosed deep record", R"({"orderedItems":[{"d":)" + std::string(10000, '[')},
      {"syntax error after 1000 records",
       R"({"orderedItems":[)" + records(1000) + R"({"a":1 "b":2}]})"},
      {"not UTF-8 after 1000 records",
       R"({"orderedItems":[)" + records(1000) + "{\"a\":\"\xFF\"}]}"},
      {"not UTF-8 at the start", "\xC0\xAF{\"orderedItems\":[]}"},
      {"surrogate in UTF-8", "{\"orderedItems\":[{\"a\":\"\xED\xA0\x80\"}]}"},
      {"sequence cut at the end", "{\"orderedItems\":[]}\xF0\x9F\x98"},
      {"truncated", R"({"orderedItems":[)" + records(50).substr(0, 1234)},
      {"nul after the root", R"({"orderedItems":[{"a":1}]})" + nul + "junk\xC3\xA9 ]"},
      {"nul inside a string", R"({"orderedItems":[{"a":"x)" + nul + R"(y"}]})"},
      {"junk after the root", R"({"orderedItems":[{"a":1}]} x)"},
      {"comma after the last item", R"({"orderedItems":[{"a":1},]})"},
      {"tweets", R"(window.YTD.tweets.part0 = [{"tweet":{"id":"1"}},{"x":1},5,[{}]])", true},
      {"tweets without brackets", R"(window.YTD.tweets.part0 = {})", true},
      {"bracket after a nul", "a" + nul + R"(b = [{"a":1}])", true},
      {"semicolon after the array", R"(x = [{"a":1}];)", true},
      {"first bracket inside an object", R"({"a":[{"b":1}]})", true},
      {"not UTF-8 before the bracket", "\xFF = [1]", true},
      {"no tweets", "window.YTD.tweets.part0 = [ ]", true},
      {"many tweets", "window.YTD.tweets.part0 = [" + records(300) + "{}]", true},
  };
}

TEST(StreamJsonArrayTest, GivesWhatTheWholeTreeGivesInAnyPieces) {
  for (const TextCase& c : text_cases()) {
    JsonArraySelector select;
    select.from_first_bracket = c.tweets;
    if (!c.tweets) select.member = "orderedItems";
    const Outcome expected = whole(c.text, std::nullopt, select);
    for (size_t chunk :
         {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096), size_t(1) << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
      EXPECT_EQ(streamed(c.text, chunk, std::nullopt, select), expected);
    }
  }
}

TEST(StreamJsonArrayTest, ParsesTheTextBeforeAReadError) {
  for (const TextCase& c : text_cases()) {
    JsonArraySelector select;
    select.from_first_bracket = c.tweets;
    if (!c.tweets) select.member = "orderedItems";
    for (size_t fail_at : {size_t(0), size_t(1), c.text.size() / 2, c.text.size()}) {
      if (fail_at > c.text.size()) continue;
      SCOPED_TRACE(std::string(c.name) + ", read error at " + std::to_string(fail_at));
      EXPECT_EQ(streamed(c.text, 5, fail_at, select), whole(c.text, fail_at, select));
    }
  }
}

// A tree refuses a whole text for one number beyond a double; a stream keeps every
// record and hands such a number over as a string of its text.
TEST(StreamJsonArrayTest, ANumberTooLargeForADoubleBecomesItsText) {
  const std::string digits(10000, '7');
  const std::string very_long(100000, '9');  // beyond what is held before it is known
  const std::string text = R"({"orderedItems":[{"a":1},{"n":1e400,"s":"1e400 )" + digits +
                           R"("},{"big":)" + digits + R"(},{"neg":[-)" + digits +
                           R"(,2]},{"long":)" + very_long + R"(e5,"x":1.5e300},{"z":-0.5E-400}]})";
  const std::vector<std::string> expected = {
      R"({"a":1})",
      R"({"n":"1e400","s":"1e400 )" + digits + R"("})",
      R"({"big":")" + digits + R"("})",
      R"({"neg":["-)" + digits + R"(",2]})",
      R"({"long":")" + very_long + R"(e5","x":1.5e300})",
      R"({"z":-0.0})",
  };
  JsonArraySelector select;
  select.member = "orderedItems";
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096), size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    const Outcome out = streamed(text, chunk, std::nullopt, select);
    EXPECT_EQ(out.parse, "");
    EXPECT_EQ(out.elements, expected);
  }
  // The same in a tweets file, and a syntax error after such a number is still found.
  JsonArraySelector tweets;
  tweets.from_first_bracket = true;
  const Outcome in_tweets = streamed("x = [" + digits + ",{\"id\":1}]", 5, std::nullopt, tweets);
  EXPECT_EQ(in_tweets.elements, (std::vector<std::string>{"\"" + digits + "\"", R"({"id":1})"}));
  const Outcome broken = streamed("x = [" + digits + ",{\"id\" 1}]", 5, std::nullopt, tweets);
  EXPECT_THAT(broken.parse, HasSubstr("invalid JSON"));
}

TEST(StreamJsonArrayTest, RefusesValuesOverTheLimit) {
  JsonArraySelector select;
  select.member = "orderedItems";
  select.max_value_bytes = 100;
  const std::string long_string = R"({"orderedItems":[{"s":")" + std::string(150, 'x') + R"("}]})";
  const std::string long_space = R"({"orderedItems":[{"s":1)" + std::string(150, ' ') + "}]}";
  for (const std::string& text : {long_string, long_space}) {
    const Outcome out = streamed(text, 7, std::nullopt, select);
    EXPECT_THAT(out.parse, HasSubstr("is too large (more than 100 bytes)"));
  }
  // Counted from the end of the last value before it: the key "s", the number 1.
  EXPECT_THAT(streamed(long_string, 7, std::nullopt, select).parse,
              HasSubstr("JSON value after byte 21 "));
  EXPECT_THAT(streamed(long_space, 7, std::nullopt, select).parse,
              HasSubstr("JSON value after byte 23 "));
  select.max_value_bytes = 200;
  EXPECT_EQ(streamed(long_string, 7, std::nullopt, select).parse, "");
}

}  // namespace
}  // namespace app
