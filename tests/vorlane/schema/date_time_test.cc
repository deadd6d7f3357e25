/*
 * Checks an instant kept as signed 64-bit nanoseconds since 1970 against coarser units, calendar
 * fields and RFC 3339 text. Two rounding rules meet here: unit conversions and truncate() cut
 * toward zero, while the calendar conversion rounds down to a whole second so that its nanosecond
 * part stays positive. Range is handled in two ways as well: the unit constructors saturate, but
 * from_offset reports an error. Parsing checks the grammar first and leaves the existence of the
 * day to the calendar step.
 */
#include "vorlane/schema/date_time.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(DateTimeTest, UnitConversionsTruncateTowardZero) {
  const DateTime t = DateTime::from_timestamp_nanos(-1'234'567'891);
  // Rounding down would give -2 here; cutting toward zero gives -1.
  EXPECT_EQ(t.into_timestamp_secs(), -1);
  EXPECT_EQ(t.into_timestamp_millis(), -1234);
  EXPECT_EQ(t.into_timestamp_micros(), -1'234'567);
  EXPECT_EQ(t.into_timestamp_nanos(), -1'234'567'891);
  EXPECT_EQ(DateTime::from_timestamp_secs(3).into_timestamp_nanos(), 3'000'000'000);
  EXPECT_EQ(DateTime::from_timestamp_millis(-3).into_timestamp_nanos(), -3'000'000);
  EXPECT_EQ(DateTime::from_timestamp_micros(3).into_timestamp_nanos(), 3'000);
}

TEST(DateTimeTest, CoarseConstructorsSaturateInsteadOfOverflowing) {
  // The largest second count times 1'000'000'000 does not fit in 64 bits, so the result is pinned
  // to the nearest limit instead of wrapping to the other sign.
  EXPECT_EQ(DateTime::from_timestamp_secs(std::numeric_limits<int64_t>::max()),
            DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(DateTime::from_timestamp_micros(std::numeric_limits<int64_t>::min()),
            DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::min()));
}

TEST(DateTimeTest, TruncateByPrecision) {
  const struct {
    DateTimePrecision precision;
    int64_t positive;
    int64_t negative;
  } cases[] = {
      {DateTimePrecision::kSeconds, 1'000'000'000, -1'000'000'000},
      {DateTimePrecision::kMilliseconds, 1'234'000'000, -1'234'000'000},
      {DateTimePrecision::kMicroseconds, 1'234'567'000, -1'234'567'000},
      {DateTimePrecision::kNanoseconds, 1'234'567'891, -1'234'567'891},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(date_time_precision_name(c.precision)));
    EXPECT_EQ(DateTime::from_timestamp_nanos(1'234'567'891).truncate(c.precision),
              DateTime::from_timestamp_nanos(c.positive));
    EXPECT_EQ(DateTime::from_timestamp_nanos(-1'234'567'891).truncate(c.precision),
              DateTime::from_timestamp_nanos(c.negative));
  }
}

TEST(DateTimeTest, CalendarRoundTripsAtOffsets) {
  const struct {
    // Fields run year, month, day, hour, minute, second, nanosecond, offset in seconds. The offset
    // is subtracted to reach UTC: 01:30 at +3600 is 00:30Z. The rows for 2000 and 1900 cover the
    // century rule, as 2000 has a February 29 and 1900 does not.
    OffsetDateTime civil;
    int64_t secs;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59, 0, 0}, -1},
      {{2000, 2, 29, 12, 0, 0, 0, 0}, 951'825'600},
      {{2023, 11, 5, 1, 30, 0, 0, 3600}, 1'699'144'200},  // 00:30Z
      {{2021, 1, 1, 5, 0, 0, 0, -18000}, 1'609'495'200},  // 10:00Z
      {{1900, 3, 1, 0, 0, 0, 0, 0}, -2'203'891'200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    ASSERT_OK_AND_ASSIGN(const DateTime t, DateTime::from_offset(c.civil));
    EXPECT_EQ(t, DateTime::from_timestamp_secs(c.secs));
    // The instant does not remember its offset, so the caller must supply it again to get the same
    // fields back.
    EXPECT_EQ(t.into_offset(c.civil.offset_seconds), c.civil);
  }
  OffsetDateTime with_nanos{1969, 12, 31, 23, 59, 59, 999'999'999, 0};
  ASSERT_OK_AND_ASSIGN(const DateTime t, DateTime::from_offset(with_nanos));
  // -1 second plus 999'999'999 nanoseconds is -1. On the way back, cutting toward zero would give
  // second 0 with a negative nanosecond part, so the conversion has to round down.
  EXPECT_EQ(t.into_timestamp_nanos(), -1);
  EXPECT_EQ(t.into_utc(), with_nanos);
}

TEST(DateTimeTest, ImpossibleCalendarDatesAreErrors) {
  // The last row is a real date, but year 3000 lies beyond what 64-bit nanoseconds can hold, and
  // it fails with the same error as the impossible ones.
  const OffsetDateTime bad[] = {
      {2023, 2, 29, 0, 0, 0, 0, 0},    {2023, 13, 1, 0, 0, 0, 0, 0},
      {2023, 1, 1, 24, 0, 0, 0, 0},    {2023, 1, 1, 0, 0, 0, 1'000'000'000, 0},
      {2023, 1, 1, 0, 0, 0, 0, 86400}, {3000, 1, 1, 0, 0, 0, 0, 0},
  };
  for (const OffsetDateTime& t : bad) {
    SCOPED_TRACE(t.year);
    EXPECT_THAT(DateTime::from_offset(t), IsErrorWith("An invalid argument was passed"));
  }
}

TEST(DateTimeTest, ExtremesConvertToCalendar) {
  const OffsetDateTime max =
      DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::max()).into_utc();
  EXPECT_EQ(max, (OffsetDateTime{2262, 4, 11, 23, 47, 16, 854'775'807, 0}));
  const OffsetDateTime min =
      DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::min()).into_utc();
  // The minimum is -9'223'372'036.854775808 seconds. Rounded down, that is second -9'223'372'037
  // plus 145'224'192 nanoseconds.
  EXPECT_EQ(min, (OffsetDateTime{1677, 9, 21, 0, 12, 43, 145'224'192, 0}));
}

TEST(DateTimeTest, Rfc3339TextsAndTheReasonsTheyFail) {
  struct Case {
    const char* text;
    int64_t nanos;    // expected instant when `why` is empty
    const char* why;  // expected failure detail
  };
  // Lower-case t and z are accepted, and digits past the ninth of a fraction are dropped:
  // .1234567891 becomes 123'456'789 nanoseconds.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, ""},
      {"2022-11-05t12:34:56.5z", 1667651696'500000000, ""},
      {"2022-11-05T14:34:56.1234567891+02:00", 1667651696'123456789, ""},
      {"1969-12-31T23:00:00-01:00", 0, ""},
      {"2022-11-5T12:34:56Z", 0, "bad date"},
      {"2022-11-05 12:34:56Z", 0, "missing time"},
      {"2022-11-05T24:00:00Z", 0, "bad time"},
      {"2022-11-05T12:34:56.Z", 0, "empty fraction"},
      {"2022-11-05T12:34:56", 0, "missing offset"},
      {"2022-11-05T12:34:56+0200", 0, "bad offset"},
      {"2022-11-05T12:34:56Z ", 0, "trailing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<DateTime> parsed = parse_rfc3339(c.text);
    if (*c.why == '\0') {
      ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
      EXPECT_EQ(parsed->into_timestamp_nanos(), c.nanos);
    } else {
      ASSERT_FALSE(parsed.ok());
      // Whole errors are compared, so changing the wording of a failure detail in the parser
      // breaks these rows.
      EXPECT_EQ(parsed.error(), Error::invalid_argument(c.why));
    }
  }
  // An impossible day passes the grammar and fails in the calendar.
  EXPECT_EQ(parse_rfc3339("2023-02-29T00:00:00Z").error().kind(), ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace vorlane
