#include "vorlane/query_grammar/query_grammar.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/query_grammar/user_input_ast.h"

namespace vorlane {
namespace {

// The rendering of a successful parse, or "<syntax error>".
std::string parsed(std::string_view text) {
  const std::optional<UserInputAst> ast = parse_query(text);
  return ast ? to_debug_string(*ast) : "<syntax error>";
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

struct GrammarCase {
  std::string_view text;
  std::string_view expected;  // debug rendering, or kError
};

constexpr std::string_view kError = "<syntax error>";

// Renderings: "?" Should, "+" Must, "-" MustNot, no sign for an absent occur; "{*" and "*}"
// are unbounded ends; a bare word starting with + ? * \ or ' gets a backslash in front.
const GrammarCase kCases[] = {
    // Empty and blank texts.
    {"", "()"},
    {" ", "()"},
    {" \t\r\n ", "()"},
    {"\xc2\xa0", kError},  // no-break space: white space, but no blank
    {"\v", kError},
    {" a\t", "a"},

    // Words.
    {"a", "a"},
    {"abc*", "abc*"},
    {"a~2", "a~2"},
    {"c++", "c++"},
    {"a-b", "a-b"},
    {"don't", "don't"},
    {"a!b/c.d,e", "a!b/c.d,e"},
    {"a`b", "a`b"},
    {"`a", kError},
    {"?x", "\\?x"},
    {"\\x", "\\\\x"},
    {"<", "<"},
    {"<>", "{* TO >}"},  // a range without field, bound ">"
    {"=5", "=5"},
    {"aND", "aND"},
    {"and", "and"},
    {"AND", kError},
    {"OR", kError},
    {"NOT", kError},
    {"IN", kError},
    {"ANDROID", "ANDROID"},
    {"ORB", "ORB"},
    {"NOTE", "NOTE"},
    {"INDIA", "INDIA"},
    {"caf\xc3\xa9", "caf\xc3\xa9"},
    {"a\xe2\x80\x8b"
     "b",
     "a\xe2\x80\x8b"
     "b"},  // zero-width space is no white space

    // Word boundaries: blanks separate, other Unicode white space only ends the word.
    {"a\tb", "(a b)"},
    {"a\r\nb", "(a b)"},
    {"a\xc2\xa0"
     "b",
     kError},
    {"a \xc2\xa0"
     "b",
     kError},
    {"a\xc2\xa0", kError},
    {"\xc2\xa0"
     "a",
     kError},
    {"a\xe2\x80\x83"
     "b",
     kError},  // em space
    {"a\xe3\x80\x80"
     "b",
     kError},  // ideographic space
    {"a\xc2\x85"
     "b",
     kError},  // next line
    {"a\vb", kError},
    {"a\fb", kError},

    // Bytes that are not UTF-8 are ordinary characters.
    {"\xff", "\xff"},
    {"a\xff"
     "b",
     "a\xff"
     "b"},
    {"\xc2", "\xc2"},
    {"a\xc0\xa0"
     "b",
     "a\xc0\xa0"
     "b"},  // overlong space
    {"a\xed\xa0\x80"
     "b",
     "a\xed\xa0\x80"
     "b"},  // surrogate
    {"\xff:x", "\xff:x"},
    {"a \xff \xfe", "(a \xff \xfe)"},

    // Quoted texts, slop and prefix.
    {"\"a b\"", "\"a b\""},
    {"'a b'", "'a b'"},
    {"\"\"", "\"\""},
    {"''", "''"},
    {"\"a\\\"b\"", "\"a\\\"b\""},
    {"'it\\'s'", "'it\\'s'"},
    {"\"it's\"", "\"it's\""},
    {"\"(a\"", "\"(a\""},
    {"\"abc", kError},
    {"\"abc\\\"", kError},
    {"'abc", "\\'abc"},  // an unterminated single quote starts a word
    {"\"a\"*", "\"a\"*"},
    {"\"a\"~1", "\"a\"~1"},
    {"\"a\"~0", "\"a\""},
    {"\"a\"~4294967295", "\"a\"~4294967295"},
    {"\"a\"~4294967296", kError},
    {"\"a\"~", kError},
    {"\"a\"*~2", kError},
    {"\"a\"~2*", kError},
    {"\"a b\"^2", "\"a b\"^2"},
    {"\"a\"b", kError},
    {"x \"a\"b", "(x \"a\" b)"},
    {"x \"a\"~ y", "(x \"a\" ~ y)"},

    // Field names.
    {"title:cat", "title:cat"},
    {"title:\"big cat\"", "title:\"big cat\""},
    {"title:'big cat'~3", "title:'big cat'~3"},
    {"title:", kError},
    {"title: cat", kError},
    {":cat", kError},
    {"-f:a", "(-f:a)"},
    {"f-1:x", "f-1:x"},
    {"caf\xc3\xa9:x", "caf\xc3\xa9:x"},
    {"a\\:b:c", "a\\:b:c"},
    {"a\\ b:c", "a\\ b:c"},
    {"\\*a:c", "\\*a:c"},
    {"a\\-b:c", kError},   // "-" needs no escape, so "\" is a stray special character
    {"a\tb:c", "a\tb:c"},  // a tab is no special character of field names
    {"'a:b'", "'a:b'"},    // field "'a", word "b'"
    {"f:g:h", kError},
    {"time:2020-10-18T14:35:02Z", kError},
    {"time:\"2020-10-18T14:35:02Z\"", "time:\"2020-10-18T14:35:02Z\""},
    {"f:abc*", "f:abc*"},
    {"f:5", "f:5"},
    {"f:-5", "f:-5"},
    {"f:-5.5", "f:-5.5"},
    {"f:-5.5*", "f:-5.5*"},
    {"f:-5~2", "f:-5~2"},
    {"f:-5.", kError},
    {"f:-5a", kError},
    {"x f:-5a", "(x f:-5 a)"},
    {"f:-", kError},
    {"f:-a", kError},
    {"f:AND", kError},
    {"f:\"AND\"", "f:\"AND\""},

    // Exists.
    {"f:*", "f:*"},
    {"f:*^2", "f:*^2"},
    {"f: *", kError},
    {"f:*a", kError},
    {"x f:*a", "(x f:* a)"},

    // Ranges.
    {"timef:>20190101.1312", "timef:{20190101.1312 TO *}"},
    {"timef:>=5", "timef:[5 TO *}"},
    {"timef:<5", "timef:{* TO 5}"},
    {"timef:<=5", "timef:{* TO 5]"},
    {"timef: >  5", "timef:{5 TO *}"},
    {"timef:>-5", "timef:{-5 TO *}"},
    {"timef:>-5.5", "timef:{-5.5 TO *}"},
    {"timef:>*", "timef:{* TO *}"},
    {"timef:>", "timef:>"},  // no bound: the word ">"
    {"timef:=5", "timef:=5"},
    {"timef:[20170000 TO 20190000]", "timef:[20170000 TO 20190000]"},
    {"timef:{1 TO 2}", "timef:{1 TO 2}"},
    {"timef:[1 TO 2}", "timef:[1 TO 2}"},
    {"timef:{1 TO 2]", "timef:{1 TO 2]"},
    {"timef:[* TO *]", "timef:{* TO *}"},
    {"timef:[* TO 5]", "timef:{* TO 5]"},
    {"timef:{5 TO *]", "timef:{5 TO *}"},
    {"timef:[ 1 \t TO  2 ]", "timef:[1 TO 2]"},
    {"timef:[-5 TO -1.5]", "timef:[-5 TO -1.5]"},
    {"timef:[TO TO TO]", "timef:[TO TO TO]"},
    {"timef:[1 TO 2", kError},
    {"timef:[1 to 2]", kError},
    {"timef:[1TO 2]", kError},
    {"timef:[1 TO2]", kError},
    {"timef:[1 TO]", kError},
    {"timef:[-5x TO 1]", kError},
    {"timef:[\"1\" TO 2]", kError},
    {"timef: [1 TO 2]", kError},
    {"time:[2020-10-18T14:35:02Z TO *]", "time:[2020-10-18T14:35:02Z TO *}"},
    {"time:>2020-10-18T14:35:02Z", "time:{2020-10-18T14:35:02Z TO *}"},
    {"f:[a:b TO c^d]", "f:[a:b TO c^d]"},
    {"f:[`a TO b]", kError},
    {"f:[a` TO b]", "f:[a` TO b]"},
    {"f:[1 TO 2]^2", "f:[1 TO 2]^2"},
    {"f:>5^2", "f:{5^2 TO *}"},
    {"f:>-5-3", kError},
    {"x f:>-5-3", "(x f:{-5 TO *} -3)"},
    {">5", "{5 TO *}"},  // a range without field; the query parser rejects it
    {"<3", "{* TO 3}"},
    {"[1 TO 2]", "[1 TO 2]"},

    // Sets.
    {"f: IN [a b]", "f:IN [\"a\" \"b\"]"},
    {"f:IN [a b]", "f:IN [\"a\" \"b\"]"},
    {"f:IN [ a \t b ]", "f:IN [\"a\" \"b\"]"},
    {"f:IN []", "f:IN []"},
    {"f:IN [-5 \"x y\" 'z' a\\]", "f:IN [\"-5\" \"x y\" \"z\" \"a\\\\\"]"},
    {"f:IN[a]", kError},
    {"f:IN [a", kError},
    {"f:IN [a\"b\"]", kError},
    {"f:IN [AND]", kError},
    {"f:IN [a*]", "f:IN [\"a*\"]"},
    {"f:IN [\"a\"*]", kError},
    {"f:IN", kError},
    {"f:IN [a]^2", "f:IN [\"a\"]^2"},
    {"IN [a]", "IN [\"a\"]"},

    // Term groups.
    {"f:(a b)", "(f:a f:b)"},
    {"f:(+a -b c)", "(+f:a -f:b f:c)"},
    {"f: ( a \t b )", "(f:a f:b)"},
    {"f:(\"a b\"~2 'c'*)", "(f:\"a b\"~2 f:'c'*)"},
    {"f:(-5 -5.5)", "(-f:5 -f:5.5)"},
    {"f:(a)", "(f:a)"},
    {"x f:(a)", "(x f:a)"},
    {"f:(*)", "(f:\\*)"},
    {"f:()", kError},
    {"f:(a", kError},
    {"f:(a(b))", kError},
    {"f:((a))", kError},
    {"f:(a\"b\")", kError},
    {"f:(a AND b)", kError},
    {"f:(a b)^2", "(f:a f:b)^2"},

    // Occur symbols.
    {"+a", "a"},
    {"-a", "(-a)"},
    {"-*", "(-*)"},
    {"++a", "\\+a"},
    {"+-a", kError},
    {"--a", kError},
    {"- a", kError},
    {"+", kError},
    {"-", kError},
    {"a +", kError},

    // Boosts.
    {"a^2", "a^2"},
    {"a^1.5", "a^1.5"},
    {"a^0.5", "a^0.5"},
    {"a^0", "a^0"},
    {"a^1", "a"},
    {"a^1.0", "a"},
    {"a^1.0000000000000002", "a"},  // 1 + epsilon: not more than epsilon away
    {"a^1.0000000000000004", "a^1.0000000000000004"},
    {"a^", kError},
    {"a^x", kError},
    {"a^2.", kError},
    {"a^-1", kError},
    {"a^2^3", kError},
    {"+a^2", "a^2"},
    {"-a^2", "(-a^2)"},
    {"*", "*"},
    {"*^2", "*^2"},
    {"(a b)^2", "(a b)^2"},

    // NOT.
    {"NOT a", "(-a)"},
    {"NOT \t a", "(-a)"},
    {"NOT NOT a", "(-(-a))"},
    {"NOT f:a", "(-f:a)"},
    {"NOT (a b)", "(-(a b))"},
    {"NOT a^2", "(-a)^2"},
    {"NOT(a)", kError},
    {"NOT -a", kError},
    {"NOT:a", "NOT:a"},
    {"NOT a b", "(-a b)"},
    {"x -NOT a", "(x -(-a))"},

    // Boolean expressions and their aggregation.
    {"a b", "(a b)"},
    {"a b c", "(a b c)"},
    {"a OR b", "(?a ?b)"},
    {"a AND b", "(+a +b)"},
    {"a AND b AND c", "(+a +b +c)"},
    {"a OR b OR c", "(?a ?b ?c)"},
    {"a AND b OR c", "(?(+a +b) ?c)"},
    {"a OR b AND c", "(?a ?(+b +c))"},
    {"a AND b OR c AND d", "(?(+a +b) ?(+c +d))"},
    {"a b OR c", "(a ?b ?c)"},
    {"a OR b c", "(?a ?b c)"},
    {"a AND b c", "(?(+a +b) c)"},
    {"a b AND c", "(a ?(+b +c))"},
    {"+a +b", "(+a +b)"},
    {"+a OR b", "(+a ?b)"},
    {"a OR +b", "(?a +b)"},
    {"a AND +b", "(+a +b)"},
    {"-a b", "(-a b)"},
    {"-a -b", "(-a -b)"},
    {"-a AND b", "(-a +b)"},
    {"-a OR b", "(?(-a) ?b)"},
    {"-a AND b OR c", "(?(-a +b) ?c)"},
    {"a OR -b", "(?a ?(-b))"},
    {"a OR NOT b", "(?a ?(-b))"},
    {"a OR -b AND c", "(?a ?(-b +c))"},
    {"a -b OR c", "(a ?(-b) ?c)"},
    {"a b OR -c", "(a ?b ?(-c))"},
    {"a AND b OR -c", "(?(+a +b) ?(-c))"},
    {"NOT a OR b", "(?(-a) ?b)"},
    {"a NOT b", "(a -b)"},
    {"a -b", "(a -b)"},
    {"a AND NOT b", "(+a +(-b))"},
    {"a AND -b", "(+a -b)"},
    {"a AND NOT b OR c", "(?(+a +(-b)) ?c)"},
    {"* AND -a", "(+* -a)"},
    {"* AND NOT a", "(+* +(-a))"},
    {"a b^2", "(a b^2)"},
    {"a OR b^2", "(?a ?b^2)"},
    {"x *abc", "(x * abc)"},

    // Operators are "AND " and "OR " with a space.
    {"a  AND  b", "(+a +b)"},
    {"a\tAND b", "(+a +b)"},
    {"a AND\tb", kError},
    {"a AND(b)", kError},
    {"a ANDb", "(a ANDb)"},
    {"a AND", kError},
    {"a OR", kError},
    {"a AND ", kError},
    {"a OR ", kError},
    {"AND a", kError},
    {"a AND AND b", kError},
    {"a OR AND b", kError},
    {"a AND b AND", kError},

    // Parentheses.
    {"(a)", "a"},
    {"( a )", "a"},
    {"(+a)", "a"},
    {"(-a)", "(-a)"},
    {"(a b)", "(a b)"},
    {"((a b))", "(a b)"},
    {"(a NOT b)", "(a -b)"},  // the parenthesized clause is the whole tree
    {"x (a NOT b)", "(x (a (-b)))"},
    {"x (NOT b)", "(x -b)"},
    {"x (-b)", "(x -b)"},
    {"x -(a b)", "(x -(a b))"},
    {"x (y (NOT z))", "(x (y (-z)))"},
    {"(a", kError},
    {"a)", kError},
    {"()", kError},
    {"( )", kError},
    {"(a))", kError},
    {"((a)", kError},
    {"a b)", kError},
    {"a(b)", kError},  // the first member needs a blank after it
    {"x a(b)", "(x a b)"},
    {"(a)(b)", kError},
    {"x (a)(b)", "(x a b)"},
};

// One loop rather than one test per row: ctest runs every test in a process of its own.
TEST(QueryGrammarTest, TableOfTextsAndTrees) {
  for (const GrammarCase& c : kCases) {
    EXPECT_EQ(parsed(c.text), c.expected) << "query text: \"" << c.text << "\"";
  }
}

TEST(QueryGrammarTest, LiteralKeepsUnescapedTextAndDelimiter) {
  struct TextCase {
    std::string_view query;
    std::string_view text;
    Delimiter delimiter;
  };
  const TextCase cases[] = {
      {"\"a\\\"b\"", "a\"b", Delimiter::kDoubleQuotes},
      {"\"a\\\\b\"", "a\\b", Delimiter::kDoubleQuotes},
      {"\"a\\b\"", "a\\b", Delimiter::kDoubleQuotes},      // other escapes stay as written
      {"\"it\\'s\"", "it\\'s", Delimiter::kDoubleQuotes},  // the other quote is no escape
      {"'it\\'s'", "it's", Delimiter::kSingleQuotes},
      {"'a\"b'", "a\"b", Delimiter::kSingleQuotes},
      {"'\\\\'", "\\", Delimiter::kSingleQuotes},
      {"a\\b", "a\\b", Delimiter::kNone},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.query);
    const std::optional<UserInputAst> ast = parse_query(c.query);
    ASSERT_TRUE(ast.has_value());
    const UserInputLeaf* leaf = ast->as_leaf();
    ASSERT_NE(leaf, nullptr);
    const auto* literal = std::get_if<UserInputLiteral>(&leaf->node);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->text, c.text);
    EXPECT_EQ(literal->delimiter, c.delimiter);
    EXPECT_FALSE(literal->field_name.has_value());
  }
}

TEST(QueryGrammarTest, NegationByNotAndByMinusGiveEqualTrees) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"a NOT b", "a -b"},
      {"NOT a", "-a"},
      {"x (NOT b) y", "x -b y"},
      {"a NOT f:(b c)", "a -f:(b c)"},
  };
  for (const auto& [left, right] : pairs) {
    SCOPED_TRACE(std::string(left) + " vs " + std::string(right));
    const std::optional<UserInputAst> a = parse_query(left);
    const std::optional<UserInputAst> b = parse_query(right);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(*a == *b);
  }
  EXPECT_FALSE(*parse_query("a AND NOT b") == *parse_query("a AND -b"));
}

TEST(QueryGrammarTest, FieldNameEscapesAreResolved) {
  const std::optional<UserInputAst> ast = parse_query("a\\:b\\ c\\\\d:x");
  ASSERT_TRUE(ast.has_value());
  const auto* literal = std::get_if<UserInputLiteral>(&ast->as_leaf()->node);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->field_name, "a:b c\\d");
  EXPECT_EQ(literal->text, "x");
}

TEST(QueryGrammarTest, NestingIsLimited) {
  const size_t limit = 100;
  const auto nested = [](size_t depth) { return repeat("(", depth) + "a" + repeat(")", depth); };
  EXPECT_EQ(parsed(nested(limit)), "a");
  EXPECT_EQ(parsed(nested(limit + 1)), kError);

  const std::string deepest_not = repeat("NOT ", limit) + "a";
  const std::optional<UserInputAst> ast = parse_query(deepest_not);
  ASSERT_TRUE(ast.has_value());
  EXPECT_EQ(to_debug_string(*ast), repeat("(-", limit) + "a" + repeat(")", limit));
  EXPECT_EQ(parsed(repeat("NOT ", limit + 1) + "a"), kError);

  // Parentheses and NOT count together.
  EXPECT_EQ(parsed(repeat("(NOT ", limit / 2) + "a" + repeat(")", limit / 2)),
            repeat("(-", limit / 2) + "a" + repeat(")", limit / 2));
  EXPECT_EQ(parsed(repeat("(NOT ", limit / 2 + 1) + "a" + repeat(")", limit / 2 + 1)), kError);

  // Depth inside one member does not add up across siblings.
  EXPECT_NE(parsed(nested(limit) + " " + nested(limit)), kError);
}

// Texts built to make a careless parser recurse without bound, backtrack exponentially or
// rescan the text quadratically. Each must simply come back with an answer.
TEST(QueryGrammarTest, HostileTextsFinish) {
  const std::string megabyte_of_quotes(1 << 20, '"');
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {repeat("(", 10000), false},
      {repeat("(", 10000) + "a" + repeat(")", 10000), false},
      {repeat("((((((a", 2000), false},
      {repeat("(", 95) + "a", false},
      {repeat("(", 95) + "a b" + repeat(")", 94), false},
      {repeat("(a ", 95), false},
      {repeat("NOT ", 100000) + "a", false},
      {repeat("NOT ", 90) + "(", false},
      {repeat("a AND ", 10000), false},
      {repeat("a OR b AND ", 1000) + "c", true},
      {megabyte_of_quotes, false},
      {megabyte_of_quotes + "\"", false},
      {std::string(1 << 20, '\''), false},
      {"x " + repeat("'a ", 2000), true},
      {"\"" + repeat("\\\"", 100000), false},
      {repeat("-", 100000), false},
      {repeat("[", 100000), false},
      {repeat("f:(", 100000), false},
      {repeat("a\xc2\xa0", 100000), false},
      {repeat("a\\ ", 2000), true},
      {"f:(" + repeat("a ", 2000) + ")", true},
      {"f:IN [" + repeat("a ", 2000) + "]", true},
      {"f:[" + repeat(" ", 100000) + "a", false},
      {std::string(1 << 18, 'a'), true},
      {"a^" + repeat("9", 100000), true},
      {repeat("\xff", 20000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " bytes)");
    const std::optional<UserInputAst> ast = parse_query(c.text);
    EXPECT_EQ(ast.has_value(), c.accepted);
    if (ast) {
      EXPECT_FALSE(to_debug_string(*ast).empty());
    }
  }
}

// Also covers the field-name scan: a tab ends a word but not a field name, so every word
// here starts a scan that runs to the end of the text unless it reuses the previous one.
TEST(QueryGrammarTest, LongExpressionsKeepEveryMember) {
  const std::optional<UserInputAst> ands = parse_query(repeat("a AND ", 2000) + "b");
  ASSERT_TRUE(ands.has_value());
  ASSERT_NE(ands->as_clause(), nullptr);
  EXPECT_EQ(ands->as_clause()->members.size(), 2001u);

  const std::optional<UserInputAst> tabs = parse_query(repeat("a\t", 10000));
  ASSERT_TRUE(tabs.has_value());
  ASSERT_NE(tabs->as_clause(), nullptr);
  EXPECT_EQ(tabs->as_clause()->members.size(), 10000u);
}

TEST(QueryGrammarTest, HugeBoostIsInfiniteAndTinyBoostIsZero) {
  EXPECT_EQ(parsed("a^" + repeat("9", 400)), "a^inf");
  EXPECT_EQ(parsed("a^0." + repeat("0", 400) + "1"), "a^0");
}

// Random texts over the grammar's pieces: the parser must answer every one, and two
// properties of the grammar must hold for the accepted ones.
TEST(QueryGrammarTest, RandomTextsKeepGrammarProperties) {
  const std::string_view pieces[] = {
      "a",  "b",  "f:", "AND ", "OR ", "NOT ", "(",  ")",    " ",  "\t",   "-",        "+",
      "\"", "'",  "*",  "^2",   "~1",  "[",    "]",  "{",    "}",  " TO ", "IN ",      ">",
      "<=", "\\", ":",  "-5",   "AND", "TO",   "\n", "^1.5", "IN", "\xff", "\xc2\xa0",
  };
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> length(1, 12);
  size_t accepted = 0;
  for (int round = 0; round < 8000; ++round) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n)
      text += pieces[piece(rng)];
    SCOPED_TRACE("query text: \"" + text + "\"");
    const std::optional<UserInputAst> ast = parse_query(text);
    if (!ast) continue;
    ++accepted;
    // Blanks around a query change nothing.
    const std::optional<UserInputAst> padded = parse_query(" \t" + text + "\n ");
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(to_debug_string(*padded), to_debug_string(*ast));
    // Neither do parentheses around a query that is not blank.
    if (const UserInputAst::Clause* clause = ast->as_clause();
        clause != nullptr && clause->members.empty()) {
      continue;
    }
    const std::optional<UserInputAst> wrapped = parse_query("(" + text + ")");
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(to_debug_string(*wrapped), to_debug_string(*ast));
  }
  EXPECT_GT(accepted, 400u) << "the generator should reach many valid texts";
}

}  // namespace
}  // namespace vorlane
