#include "common/date_parse.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/support/app_test_support.h"

namespace app {
namespace {

using testing_app::AppErrorWith;

struct DateCase {
  const char* text;
  bool strict_ok;
  bool relaxed_ok;
  int64_t nanos;  // when accepted
};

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
    int64_t secs;  // -1: rejected
  };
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

}  // namespace
}  // namespace app
