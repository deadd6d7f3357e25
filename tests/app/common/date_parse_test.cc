/*
 * Checks how date texts become instants. Tables of accepted and refused texts drive the two RFC
 * 3339 parsers and the tweet-time parser, and random instants, formatted and parsed again, compare
 * the latter with the date library. The random texts are all well formed, so refusals are covered
 * by the tables alone. Instants are 64-bit counts of nanoseconds, which is why the accepted years
 * end in 1677 and 2262.
 */
#include "common/date_parse.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "app/support/app_test_support.h"

namespace app {
namespace {

using testing_app::AppErrorWith;
using testing_app::AppOk;

// One expected instant serves both parsers, as a text that both accept must mean the same to both.
struct DateCase {
  const char* text;
  bool strict_ok;
  bool relaxed_ok;
  int64_t nanos;  // when accepted
};

// An offset is subtracted: +01:30 takes 5400 seconds from 1667651696 and gives 1667646296. A tenth
// fraction digit is dropped, not rounded. The rows only the relaxed parser accepts have a space
// for the T, an offset without a colon, or both.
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
    // The value is read only on success, so a text refused by mistake shows as a failed
    // expectation above instead of a read of a missing value.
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

TEST(DateParsingTest, TweetTimes) {
  struct Case {
    // A std::string, since one row contains a NUL. That row is 25 characters long, just like a
    // well-formed numeric time, so its length alone cannot give it away.
    std::string text;
    int64_t secs;       // when accepted
    const char* error;  // nullptr: accepted
  };
  // Part of the message for a wrong layout. A text of the right layout with a field out of range
  // must get a more specific reason.
  const char* const kForm = "expected the form";
  // The weekday belongs to the date as written, not to the UTC date: Thu Oct 11 00:19:24 +2359 is
  // accepted though the instant falls on Wednesday, Oct 10. Feb 29 2019 is paired with Fri, the
  // weekday of Mar 1 2019, so rolling the day over would not be caught by the weekday. The
  // accepted seconds run from -9223372036 to 9223372035; 9223372036 is refused even though its
  // nanoseconds would still fit in 64 bits.
  const Case cases[] = {
      {"Wed Oct 10 20:19:24 +0000 2018", 1539202764, nullptr},
      {"Wed Oct 10 21:19:24 +0100 2018", 1539202764, nullptr},
      {"Wed Oct 10 14:49:24 -0530 2018", 1539202764, nullptr},
      {"wED oct 10 20:19:24 -0000 2018", 1539202764, nullptr},
      {"Thu Oct 11 00:19:24 +2359 2018", 1539130824, nullptr},
      {"Thu Feb 29 23:59:59 +0000 2024", 1709251199, nullptr},  // leap day
      {"Tue Feb 29 00:00:00 +0000 2000", 951782400, nullptr},   // leap century
      {"Thu Jan 01 00:00:00 +0000 1970", 0, nullptr},
      {"Wed Dec 31 23:59:59 +0000 1969", -1, nullptr},
      {"Fri Apr 11 23:47:15 +0000 2262", 9223372035, nullptr},   // last engine second
      {"Tue Sep 21 00:12:44 +0000 1677", -9223372036, nullptr},  // first engine second
      {"2013-01-17 22:52:54 +0000", 1358463174, nullptr},
      {"2013-01-17 22:52:54 -0500", 1358481174, nullptr},
      {"2013-01-18 04:22:54 +0530", 1358463174, nullptr},
      {"2016-02-29 12:00:00 +0000", 1456747200, nullptr},
      {"1999-12-31 23:59:59 -2359", 946771139, nullptr},
      // The date library read these wrongly or left a field unset.
      {"Fri Jan 04 15:57:" + std::string(54, '\xd1') + "51 +0000 2013", 0, kForm},
      {"Fri Jan 04 15:57:.. +0000 2013", 0, kForm},
      {"Fri Jan 04 15:57:nan +0000 2013", 0, kForm},
      {"Fri Jan 04 15:57:na +0000 2013", 0, kForm},
      {"Fri Jan 04 15:57:1e999 +0000 2013", 0, kForm},
      {"Fri Jan 04 15:57:inf +0000 2013", 0, kForm},
      {"Fri Jan 04 15:57:" + std::string(400, '9') + " +0000 2013", 0, kForm},
      {"2013-01-17 22:52:-1 +0000", 0, kForm},
      {"2013-01-17 22:52:+1 +0000", 0, kForm},
      {"2013-01-17 22:52:5. +0000", 0, kForm},
      // Shapes that are not a tweet's time.
      {"Thu Oct 10 20:19:24 +0000 2018", 0, "the weekday is not the date's"},
      {"Wed Oct 10 20:19:24 +00:00 2018", 0, kForm},
      {"Wed Oct 10 20:19:24 +0000 2018 ", 0, kForm},
      {"Wed Oct 10 20:19:24 +0000 18", 0, kForm},
      {"Wed Oct  10 20:19:24 +0000 2018", 0, kForm},
      {"Wed Oct 1 20:19:24 +0000 2018", 0, kForm},
      {"Wednesday Oct 10 20:19:24 +0000 2018", 0, kForm},
      {"Wed Okt 10 20:19:24 +0000 2018", 0, kForm},
      {"Wed Oct 10 20:19:24 Z0000 2018", 0, kForm},
      {"Wed Oct 10 20:19:24 +0000 -018", 0, kForm},
      {"2013-01-17T22:52:54 +0000", 0, kForm},
      {"2013-01-17 22:52:54", 0, kForm},
      {"2013-01-17 22:52:54 +00", 0, kForm},
      {"2013-1-17 22:52:54 +0000", 0, kForm},
      {std::string("2013-01-17 22:52:54 +000\0", 25), 0, kForm},
      {"", 0, kForm},
      // Every field in its range.
      {"Fri Feb 29 00:00:00 +0000 2019", 0, "no such day"},
      {"1900-02-29 00:00:00 +0000", 0, "no such day"},
      {"2013-04-31 00:00:00 +0000", 0, "no such day"},
      {"2013-00-17 22:52:54 +0000", 0, "no such day"},
      {"2013-13-17 22:52:54 +0000", 0, "no such day"},
      {"2013-01-00 22:52:54 +0000", 0, "no such day"},
      {"2013-01-17 24:00:00 +0000", 0, "no such time of day"},
      {"2013-01-17 23:60:00 +0000", 0, "no such time of day"},
      {"2013-01-17 23:59:60 +0000", 0, "no such time of day"},
      {"2013-01-17 22:52:54 +2400", 0, "no such offset"},
      {"2013-01-17 22:52:54 -0060", 0, "no such offset"},
      {"2262-04-11 23:47:16 +0000", 0, "outside the years 1677 to 2262"},
      {"1677-09-21 00:12:43 +0000", 0, "outside the years 1677 to 2262"},
      {"0000-01-01 00:00:00 +0000", 0, "outside the years 1677 to 2262"},
      {"Fri Dec 31 23:59:59 -2359 9999", 0, "outside the years 1677 to 2262"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<vorlane::DateTime> t = parse_tweet_time(c.text);
    if (c.error == nullptr) {
      ASSERT_THAT(t, AppOk());
      // The product cannot overflow, as the largest accepted magnitude, 9223372036 seconds, stays
      // below 2^63 nanoseconds.
      EXPECT_EQ(t->into_timestamp_nanos(), c.secs * 1'000'000'000);
    } else {
      EXPECT_THAT(t, AppErrorWith("invalid date-time "));
      EXPECT_THAT(t, AppErrorWith(c.error));
    }
  }
}

// The instant the date library reads from a well-formed text, which is what tweets were
// read with before; it is only trusted with texts whose every field is a number in range.
int64_t library_seconds(const std::string& text, const char* format) {
  std::istringstream in(text);
  // The classic locale makes the weekday and month names English.
  in.imbue(std::locale::classic());
  date::sys_seconds tp;
  in >> date::parse(format, tp);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void.
  EXPECT_FALSE(in.fail()) << text;
  return tp.time_since_epoch().count();
}

TEST(DateParsingTest, TweetTimesAgreeWithTheDateLibrary) {
  // The fixed seed repeats the same cases on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937_64 random(20181010);
  // The margin of a day is more than the largest offset, 86,340 seconds, so the local time shown
  // stays within the accepted range as well.
  std::uniform_int_distribution<int64_t> instant(-9223372036LL + 86400, 9223372035LL - 86400);
  std::uniform_int_distribution<int> offset_minutes(-(23 * 60 + 59), 23 * 60 + 59);
  for (int i = 0; i < 3000; ++i) {
    const int64_t secs = instant(random);
    // Whole hours, most common in real records, every other time.
    const int offset = i % 2 == 0 ? offset_minutes(random) : offset_minutes(random) / 60 * 60;
    const date::local_seconds local{std::chrono::seconds(secs + offset * 60)};
    // The sign is written separately, since an offset such as -0030 has a zero hour that could not
    // carry it.
    const int shown = std::abs(offset);
    const std::string zone =
        (offset < 0 ? "-" : "+") + date::format("%H%M", std::chrono::minutes(shown));
    // A local time has no offset of its own, so the zone is inserted by hand: before the year
    // here, at the end in the numeric form.
    const std::string long_form =
        date::format("%a %b %d %H:%M:%S ", local) + zone + date::format(" %Y", local);
    const std::string numeric_form = date::format("%Y-%m-%d %H:%M:%S ", local) + zone;
    for (const auto& [text, format] : {std::pair(long_form, "%a %b %d %H:%M:%S %z %Y"),
                                       std::pair(numeric_form, "%Y-%m-%d %H:%M:%S %z")}) {
      SCOPED_TRACE(text);
      Result<vorlane::DateTime> t = parse_tweet_time(text);
      ASSERT_THAT(t, AppOk());
      EXPECT_EQ(t->into_timestamp_secs(), secs);
      // Parser and library are each compared with the instant the text was made from, not with
      // each other, so a mistake common to both would show.
      EXPECT_EQ(library_seconds(text, format), secs);
    }
  }
}

}  // namespace
}  // namespace app
