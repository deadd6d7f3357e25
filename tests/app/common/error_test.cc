/*
 * Checks how errors travel through Result and the APP_TRY macros, using small functions that fail
 * on request and call one another: twice_with_context calls twice, which calls number. Errors made
 * from a path and a system code, and the abort on reading a Result's wrong side, are tested too.
 */
#include "common/error.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

Result<int> number(bool fail) {
  if (fail) return Error("no number");
  return 7;
}

// The macro also takes the engine's own Result and turns its error into an app Error.
Result<int> engine_number(bool fail) {
  vorlane::Result<int> r =
      fail ? vorlane::Result<int>(vorlane::Error::data_corrupted("bad block")) : 3;
  APP_TRY_ASSIGN(const int n, r);
  return n;
}

Result<int> twice(bool fail) {
  APP_TRY_ASSIGN(const int n, number(fail));
  return 2 * n;
}

Result<int> twice_with_context(bool fail) {
  APP_TRY_ASSIGN_CTX(const int n, twice(fail), "failed to double");
  return n;
}

// Only the failure matters here: the int is discarded, and its error moves into a Result<void>.
Result<void> check(bool fail) {
  APP_TRY(number(fail));
  return {};
}

Result<void> check_with_context(bool fail) {
  APP_TRY_CTX(check(fail), "failed to check");
  return {};
}

TEST(ErrorTest, TryReturnsTheErrorUnchangedAndContextChainsIt) {
  ASSERT_TRUE(twice(false).ok());
  EXPECT_EQ(*twice(false), 14);
  // The error passed through a bare APP_TRY_ASSIGN, which adds no link to the chain.
  EXPECT_EQ(twice(true).error().chain(), std::vector<std::string>{"no number"});
  EXPECT_EQ(check(true).error().chain(), std::vector<std::string>{"no number"});
  EXPECT_EQ(*engine_number(false), 3);
  EXPECT_EQ(engine_number(true).error().to_string(), "Data corrupted: 'bad block'");

  const Error chained = twice_with_context(true).error();
  EXPECT_EQ(chained.message(), "failed to double") << "a status line shows the context alone";
  EXPECT_EQ(chained.to_string(), "failed to double: no number");
  EXPECT_EQ(chained.debug_string(), "failed to double\n\nCaused by:\n    no number");
  EXPECT_EQ(check_with_context(true).error().to_string(), "failed to check: no number");
  EXPECT_TRUE(check_with_context(false).ok());
}

TEST(ErrorTest, IoErrorsNameTheirPath) {
  EXPECT_EQ(io_error("/tmp/a \"b\"", ENOENT).message(),
            "\"/tmp/a \\\"b\\\"\": No such file or directory");
  EXPECT_EQ(io_error("x", std::make_error_code(std::errc::permission_denied)).message(),
            "\"x\": Permission denied");
}

TEST(ErrorDeathTest, ReadingTheWrongAlternativeStopsTheProgram) {
  // The patterns are regular expressions, hence the escaped parentheses.
  EXPECT_DEATH((void)number(false).error(), "error\\(\\) on a value");
  EXPECT_DEATH((void)check(false).error(), "error\\(\\) on success");
  EXPECT_DEATH((void)number(true).value(), "value\\(\\) on error: no number");
}

}  // namespace
}  // namespace app
