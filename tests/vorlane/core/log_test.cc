/*
 * Checks the escaping of quoted text and how filter directives, which act on all loggers of the
 * process, choose a level by target.
 */
#include "vorlane/core/log.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(LogTest, QuotedEscapesQuotesAndBackslashes) {
  EXPECT_EQ(quoted(R"(C:\db "x")"), R"("C:\\db \"x\"")");
  EXPECT_EQ(quoted(""), R"("")");
}

TEST(LogTest, LongestTargetDirectiveWinsAndCoversChildTargets) {
  // The entry without a target is the default. vorlane::directory falls under vorlane=warn, while
  // vorlane::store has a longer match and gets trace.
  set_log_filter("hyper=info,vorlane=warn,vorlane::store=trace,debug");
  EXPECT_EQ(logger("vorlane::directory")->level(), spdlog::level::warn);
  EXPECT_EQ(logger("vorlane::store")->level(), spdlog::level::trace);
  EXPECT_EQ(logger("vorlanex")->level(), spdlog::level::debug) << "prefix is by path segment";
  EXPECT_EQ(logger("fennrake::db")->level(), spdlog::level::debug);
  set_log_filter("error");
  EXPECT_EQ(logger("vorlane::store")->level(), spdlog::level::err) << "existing loggers follow";
}

}  // namespace
}  // namespace vorlane
