/*
 * Checks how a user's query text becomes the engine's syntax tree with the program's own rules
 * applied. parse_user_query quotes addresses, replaces network and item names by their codes,
 * rewrites dates as ranges on timeu and lets a query start with an exclusion. Trees are compared
 * through their debug text, in places with the tree that the grammar alone makes of an equivalent
 * spelling. The last test gives quote_addresses very long inputs.
 */
#include "db/query_language.h"

#include "vorlane/query_grammar/query_grammar.h"

#include "support/test_support.h"

namespace app {
namespace {

// A fixed day keeps relative dates stable: 30d.. counts back from 2024-03-31 to 2024-03-01.
const date::sys_days kToday = date::sys_days(date::year(2024) / 3 / 31);

// The tree of `text` after the program's rewriting, or its error.
std::string rewritten(const std::string& text) {
  const Result<vorlane::UserInputAst> ast = parse_user_query(text, kToday);
  // Errors come back as text too, so one table can hold both outcomes.
  if (!ast.ok()) return "error: " + ast.error().message();
  return vorlane::to_debug_string(*ast);
}

// The tree the grammar alone makes of `text`.
std::string as_parsed(const std::string& text) {
  const std::optional<vorlane::UserInputAst> ast = vorlane::parse_query(text);
  return ast ? vorlane::to_debug_string(*ast) : "syntax error";
}

TEST(ParseUserQueryTest, Table) {
  // On the left is what the user types, on the right the tree or the error. In a range a square
  // bracket includes its bound, a curly one leaves it out and `*` is an open end. Both ends of
  // A..B count in full, so date:2019..2020 runs up to, but not including, the start of 2021.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cats", "cats"},
      {" ", "()"},
      {"source_type:mastodon item_type:boost", "(source_type:7881707766797332334 item_type:1)"},
      {"source_type:twitter item_type:post", "(source_type:32782392107492722 item_type:0)"},
      {"source_type:Twitter", "source_type:32782392107492722"},
      {"source_type:(twitter mastodon)",
       "(source_type:32782392107492722 source_type:7881707766797332334)"},
      {"source_type: IN [twitter mastodon]",
       "source_type:IN [\"32782392107492722\" \"7881707766797332334\"]"},
      // Only the values of those two fields are names.
      {"source_type:twitterx", "source_type:twitterx"},
      {"\"source_type:twitter\"", "\"source_type:twitter\""},
      {"twitter item_type", "(twitter item_type)"},
      {"flags:boost", "flags:boost"},
      {"SOURCE_TYPE:twitter", "SOURCE_TYPE:twitter"},
      // Addresses.
      {"url:https://example.com/a b", "(url:\"https://example.com/a\" b)"},
      {"see https://x.y/z?q=1", "(see \"https://x.y/z?q=1\")"},
      {"(https://a.b)\tc", "(\"https://a.b\" c)"},
      {"(see https://en.wikipedia.org/wiki/Fox_(animal))",
       "(see \"https://en.wikipedia.org/wiki/Fox_(animal)\")"},
      {"Http://a", "\"Http://a\""},
      // Not an address: a field "http" (which the engine parser will not know) and a word.
      {"http:// x", "(http:// x)"},
      {"a://b c://d", "(\"a://b\" \"c://d\")"},
      {"\"https://q.r\"", "\"https://q.r\""},
      {"url:\"https://q.r/a:b\"", "url:\"https://q.r/a:b\""},
      {"url:https://q.r/a:b", "url:\"https://q.r/a:b\""},
      {"https://q.r/a\\b", "\"https://q.r/a\\\\b\""},
      {"'https://q.r' x", "('https://q.r' x)"},
      // An address starts a word: this is the field "co-op", as before.
      {"co-op://x", "co-op://x"},
      {"+https://x -https://y", "(+\"https://x\" -\"https://y\")"},
      // Leading exclusions.
      {"-flags:reply", as_parsed("* AND -flags:reply")},
      {"NOT flags:reply", as_parsed("* AND NOT flags:reply")},
      {" -flags:reply", as_parsed(" -flags:reply")},
      {"NOTflags", "NOTflags"},
      {"-https://x", as_parsed("* AND -\"https://x\"")},
      // Dates become ranges on timeu.
      {"date:2023", "timeu:[20230101000000000 TO 20240101000000000}"},
      {"date:\"2023-05\"", "timeu:[20230501000000000 TO 20230601000000000}"},
      {"date:2023..", "timeu:[20230101000000000 TO *}"},
      {"date:..2023-06", "timeu:{* TO 20230701000000000}"},
      {"date:30d..", "timeu:[20240301000000000 TO *}"},
      {"date:today", "timeu:[20240331000000000 TO 20240401000000000}"},
      {"coffee date:2019..2020", "(coffee timeu:[20190101000000000 TO 20210101000000000})"},
      {"date:2023 -flags:boost", "(timeu:[20230101000000000 TO 20240101000000000} -flags:boost)"},
      {"date:(2019 2021)",
       "(timeu:[20190101000000000 TO 20200101000000000} "
       "timeu:[20210101000000000 TO 20220101000000000})"},
      {"date:2023^2", "timeu:[20230101000000000 TO 20240101000000000}^2"},
      {"\"date:2023\"", "\"date:2023\""},
      {"date:2023-13",
       "error: failed to parse query: invalid date \"2023-13\": there is no month 13"},
      {"cats date:2023..2021",
       "error: failed to parse query: invalid date range \"2023..2021\": it ends before it "
       "starts"},
      {"date:2023*",
       "error: failed to parse query: invalid date \"2023*\": expected YYYY, "
       "YYYY-MM, YYYY-MM-DD, today, yesterday, or a number of days, weeks, months or "
       "years back (30d, 2w, 6m, 1y)"},
      {"date:\"2023\"~2",
       "error: failed to parse query: invalid date \"2023\": a date takes no "
       "\"~\" or \"*\""},
      {"date:>2023",
       "error: failed to parse query: dates are written date:YYYY-MM-DD, date:A..B "
       "or date:30d (see the help)"},
      {"(a", "error: failed to parse query: Syntax Error: (a"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(rewritten(input), expected) << "input: " << input;
  }
}

// Quoting an address by hand must change nothing, whether it stands alone, after url: or between
// words. The samples hold colons and parentheses, which the grammar would otherwise read as
// syntax.
TEST(ParseUserQueryTest, QuotedAndUnquotedAddressesGiveTheSameTree) {
  for (const std::string address :
       {"https://github.com", "https://a.example/p?q=1&r=(2)", "http://x.y/a:b#c"}) {
    const std::string quoted = "\"" + address + "\"";
    EXPECT_EQ(rewritten(address), rewritten(quoted)) << address;
    EXPECT_EQ(rewritten("url:" + address), rewritten("url:" + quoted)) << address;
    EXPECT_EQ(rewritten("x " + address + " y"), rewritten("x " + quoted + " y")) << address;
  }
}

// These inputs would make a scan quadratic if it went over the rest of the text again from each
// position. No time is measured: such a scan would show as a very slow test.
TEST(QuoteAddressesTest, LongTextsStayLinear) {
  std::string schemes;
  // Each piece is one slash short of "://", so a million characters hold many near misses and
  // nothing to quote.
  for (int i = 0; i < 200000; ++i)
    schemes += "abc:/";
  EXPECT_EQ(quote_addresses(schemes), schemes);
  std::string parentheses = "https://x";
  // None of these parentheses was opened inside the address, so they all stay outside the quotes.
  // Counting anew for each one cut off would be quadratic.
  parentheses.append(200000, ')');
  EXPECT_EQ(quote_addresses(parentheses), "\"https://x\"" + std::string(200000, ')'));
  // A run of single quotes holds no address and must come back unchanged.
  std::string quotes(200000, '\'');
  EXPECT_EQ(quote_addresses(quotes), quotes);
}

}  // namespace
}  // namespace app
