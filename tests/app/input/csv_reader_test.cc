/*
 * Checks that CsvReader gives the same records however its input is cut into pieces. A helper
 * feeds a text piece by piece and gathers the records from the callback; a table pairs texts with
 * the records they must give, and the last test sends an 8 MiB field through the same helper.
 */
#include "input/csv_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_csv(std::string_view text, size_t piece) {
  Records out;
  CsvReader reader([&](std::vector<std::string>& r) { out.push_back(r); });
  // substr clips the last piece, so the size need not be a multiple of `piece`; an empty text goes
  // straight to finish().
  for (size_t i = 0; i < text.size(); i += piece)
    reader.feed(text.substr(i, piece));
  // Ends a last record that has no newline, such as "1,2" in the CRLF case.
  reader.finish();
  return out;
}

struct CsvCase {
  const char* name;
  std::string text;
  Records records;
};

const CsvCase kCsvCases[] = {
    {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
    {"crlf and no final newline", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
    {"lone cr ends a record", "a\rb\r", {{"a"}, {"b"}}},
    {"empty fields", ",,\n,", {{"", "", ""}, {"", ""}}},
    {"blank lines are skipped", "\n\na\r\n\r\n\nb\n", {{"a"}, {"b"}}},
    {"quoted with comma, quote and newlines",
     "\"x, \"\"y\"\"\r\nz\",2\n",
     {{"x, \"y\"\r\nz", "2"}}},
    {"quoted empty field is a record", "\"\"\n", {{""}}},
    {"no trimming", " a , b \n", {{" a ", " b "}}},
    {"varying lengths", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
    {"quote inside an unquoted field is kept", "ab\"c,d\n", {{"ab\"c", "d"}}},
    {"text after a closing quote is kept", "\"ab\"c,d\n", {{"abc", "d"}}},
    {"unterminated quote runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
    {"non-ASCII bytes pass through", "\xC3\xBC,\xFF\n", {{"\xC3\xBC", "\xFF"}}},
    {"nothing", "", {}},
};

TEST(CsvReaderTest, RecordsDoNotDependOnHowTheInputIsSplit) {
  for (const CsvCase& c : kCsvCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_csv(c.text, c.text.size() + 1), c.records);
    // Pieces of one byte part "\r\n", doubled quotes and two-byte characters.
    for (size_t piece : {1, 2, 3, 7}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(read_csv(c.text, piece), c.records);
    }
  }
}

TEST(CsvReaderTest, AHugeFieldIsOneValue) {
  const std::string big(8 << 20, 'x');
  const Records r = read_csv("id,text\n1,\"" + big + "\"\n2,y\n", 8192);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1][1].size(), big.size());
  EXPECT_EQ(r[2], (std::vector<std::string>{"2", "y"}));
}

}  // namespace
}  // namespace app
