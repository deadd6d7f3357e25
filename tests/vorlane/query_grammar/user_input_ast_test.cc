/*
 * Checks the printed form and the equality of query trees built by hand from the AST types. One
 * helper wraps a literal in a leaf, the other puts a single member into a clause. The first test
 * renders a table of trees with to_debug_string and compares exact strings. The second compares
 * one equal pair of trees, then pairs that differ in one part each.
 */
#include "vorlane/query_grammar/user_input_ast.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

UserInputAst literal(std::optional<std::string> field, std::string text,
                     Delimiter delimiter = Delimiter::kNone, uint32_t slop = 0,
                     bool prefix = false) {
  return UserInputAst::leaf(
      UserInputLeaf{UserInputLiteral{std::move(field), std::move(text), delimiter, slop, prefix}});
}

UserInputAst clause_of(std::optional<Occur> occur, UserInputAst ast) {
  std::vector<UserInputAst::Member> members;
  members.push_back(UserInputAst::Member{occur, std::move(ast)});
  return UserInputAst::clause(std::move(members));
}

// The cases the parser cannot produce, or only indirectly: escapes, every bound kind, boost
// factors and nested boosts.
TEST(UserInputAstTest, RendersHandBuiltTrees) {
  struct Case {
    UserInputAst ast;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({UserInputAst::clause({}), "()"});
  cases.push_back({literal("a b:c", "x"), "a\\ b\\:c:x"});
  cases.push_back(
      {literal("+^`:{}\"[]()!\\*", "x"), "\\+\\^\\`\\:\\{\\}\\\"\\[\\]\\(\\)\\!\\\\\\*:x"});
  cases.push_back({literal(std::nullopt, "a\"b\\c", Delimiter::kDoubleQuotes), "\"a\\\"b\\\\c\""});
  // The delimiter decides what is escaped: the single quote gets a backslash here, while the
  // double quotes stay bare.
  cases.push_back(
      {literal(std::nullopt, "it's \"x\"", Delimiter::kSingleQuotes), "'it\\'s \"x\"'"});
  cases.push_back({literal("f", "a b", Delimiter::kDoubleQuotes, 3, true), "f:\"a b\"~3*"});
  // Escaped so that it can't be mistaken for the All leaf, which prints as a bare star below.
  cases.push_back({literal(std::nullopt, "*"), "\\*"});
  cases.push_back({literal(std::nullopt, "'x"), "\\'x"});
  cases.push_back({literal(std::nullopt, "-5"), "-5"});
  cases.push_back({UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Range{
                       "f", UserInputBound::inclusive("a"), UserInputBound::exclusive("b")}}),
                   "f:[a TO b}"});
  // An open end prints as a star with the curly bracket, and a range with no field has no prefix.
  cases.push_back({UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Range{
                       std::nullopt, UserInputBound::exclusive("a"), UserInputBound::unbounded()}}),
                   "{a TO *}"});
  cases.push_back({UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Set{"f", {"a b", "\""}}}),
                   "f:IN [\"a b\" \"\\\"\"]"});
  cases.push_back({UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Exists{"f:g"}}), "f\\:g:*"});
  cases.push_back({UserInputAst::leaf(UserInputLeaf{UserInputLeaf::All{}}), "*"});
  cases.push_back({UserInputAst::boost(literal(std::nullopt, "a"), 0.1), "a^0.1"});
  cases.push_back(
      {UserInputAst::boost(UserInputAst::boost(literal(std::nullopt, "a"), 2), 3), "a^2^3"});
  // The factor follows the closing parenthesis because the boost wraps the whole clause.
  cases.push_back(
      {UserInputAst::boost(clause_of(Occur::kShould, literal(std::nullopt, "a")), 1e300),
       "(?a)^1e+300"});
  cases.push_back(
      {clause_of(std::nullopt, clause_of(Occur::kMust, literal(std::nullopt, "a"))), "((+a))"});
  for (const Case& c : cases) {
    EXPECT_EQ(to_debug_string(c.ast), c.expected);
  }
}

TEST(UserInputAstTest, EqualityLooksThroughBoostsAndClauses) {
  const auto tree = [](double factor, Occur occur) {
    return clause_of(occur, UserInputAst::boost(literal("f", "a"), factor));
  };
  EXPECT_TRUE(tree(2, Occur::kMust) == tree(2, Occur::kMust));
  EXPECT_FALSE(tree(2, Occur::kMust) == tree(3, Occur::kMust));
  EXPECT_FALSE(tree(2, Occur::kMust) == tree(2, Occur::kShould));
  // A member with no occur is not equal to one marked kShould, even around the same literal.
  EXPECT_FALSE(clause_of(std::nullopt, literal("f", "a")) ==
               clause_of(Occur::kShould, literal("f", "a")));
  EXPECT_FALSE(literal("f", "a") == literal(std::nullopt, "a"));
  EXPECT_FALSE(literal("f", "a", Delimiter::kDoubleQuotes) ==
               literal("f", "a", Delimiter::kSingleQuotes));
}

}  // namespace
}  // namespace vorlane
