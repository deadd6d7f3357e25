/*
 * Checks how words for dates become spans of days. parse_date_words takes the text and the day to
 * count back from, so results do not depend on the clock. It returns a half-open span whose ends
 * may each be missing, which show turns into text for comparison. Errors are compared by the start
 * of their message, and timeu_at_start_of is checked separately for turning a day into a sortable
 * number.
 */
#include "db/date_words.h"

#include "support/test_support.h"

namespace app {
namespace {

using date::days;
using date::sys_days;

// A span as text: "2023-05-01..2023-06-01" for [from, until), "*" for an open end.
std::string show(const DaySpan& span) {
  // An absent end means no limit on that side and not an empty span, so it needs its own sign.
  const auto end = [](const std::optional<sys_days>& day) {
    return day ? date::format("%F", *day) : std::string("*");
  };
  return end(span.from) + ".." + end(span.until);
}

// 2024-03-31 is a Sunday after a leap day, at the end of a 31-day month: every way of
// counting back meets a shorter month.
const sys_days kToday = sys_days(date::year(2024) / 3 / 31);

TEST(DateWordsTest, EachFormNamesItsDays) {
  // Months and years back keep the day of the month, cut to the month's length: "13m.." goes from
  // 2024-03-31 to February 2023 and lands on the 28th. A count alone, such as "30d", is open to
  // the future like "30d..". As the second end it names one day, which is included: in "6m..1m"
  // one month back is 2024-02-29, so the span stops before 2024-03-01.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2023", "2023-01-01..2024-01-01"},
      {"2023-05", "2023-05-01..2023-06-01"},
      {"2023-12", "2023-12-01..2024-01-01"},
      {"2024-02", "2024-02-01..2024-03-01"},
      {"2023-02", "2023-02-01..2023-03-01"},
      {"2023-05-14", "2023-05-14..2023-05-15"},
      {"2024-02-29", "2024-02-29..2024-03-01"},
      {"2023-12-31", "2023-12-31..2024-01-01"},
      {"0001-01-01", "0001-01-01..0001-01-02"},
      {"9999", "9999-01-01..10000-01-01"},
      // B counts to the end of its period.
      {"2023-03..2023-05-10", "2023-03-01..2023-05-11"},
      {"2019..2020", "2019-01-01..2021-01-01"},
      {"2023..2023", "2023-01-01..2024-01-01"},
      {"2023-12-31..2024-01-01", "2023-12-31..2024-01-02"},
      {"2023..", "2023-01-01..*"},
      {"..2023-06", "*..2023-07-01"},
      {"..2023-02-28", "*..2023-03-01"},
      // Counted back from 2024-03-31.
      {"today", "2024-03-31..2024-04-01"},
      {"yesterday", "2024-03-30..2024-03-31"},
      {"0d", "2024-03-31..*"},
      {"30d", "2024-03-01..*"},
      {"30d..", "2024-03-01..*"},
      {"31d..", "2024-02-29..*"},
      {"2w..", "2024-03-17..*"},
      {"1m..", "2024-02-29..*"},
      {"13m..", "2023-02-28..*"},
      {"1y..", "2023-03-31..*"},
      {"6m..1m", "2023-09-30..2024-03-01"},
      {"..yesterday", "*..2024-03-31"},
      {"yesterday..today", "2024-03-30..2024-04-01"},
      {"2024..today", "2024-01-01..2024-04-01"},
      {"7d..7d", "2024-03-24..2024-03-25"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<DaySpan> span = parse_date_words(text, kToday);
    ASSERT_TRUE(span.ok()) << text << ": " << span.error().message();
    EXPECT_EQ(show(*span), expected) << text;
  }
}

TEST(DateWordsTest, FromTheLeapDayAYearBackIsTheLastOfFebruary) {
  const sys_days leap_day = sys_days(date::year(2024) / 2 / 29);
  EXPECT_EQ(show(*parse_date_words("1y..", leap_day)), "2023-02-28..*");
  // 2020 is a leap year too, so the 29th exists and is kept; in 2023 it is cut to the 28th.
  EXPECT_EQ(show(*parse_date_words("4y..", leap_day)), "2020-02-29..*");
  EXPECT_EQ(show(*parse_date_words("12m..", leap_day)), "2023-02-28..*");
  // New Year's Day: yesterday is in the year before.
  EXPECT_EQ(show(*parse_date_words("yesterday", sys_days(date::year(2024) / 1 / 1))),
            "2023-12-31..2024-01-01");
}

TEST(DateWordsTest, MalformedDatesAreErrorsThatNameTheDate) {
  // An entry that ends in a colon and a space fixes only which date is blamed, not the explanation
  // after it. For a range, that is the faulty half: "2023...2024" splits at the first two dots,
  // which leaves ".2024" as the second date.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2023-13", "invalid date \"2023-13\": there is no month 13"},
      {"2023-00", "invalid date \"2023-00\": there is no month 00"},
      {"2023-02-29", "invalid date \"2023-02-29\": 2023-02 has 28 days"},
      {"2024-04-31", "invalid date \"2024-04-31\": 2024-04 has 30 days"},
      {"0000", "invalid date \"0000\": there is no year 0"},
      {"2023..2021", "invalid date range \"2023..2021\": it ends before it starts"},
      {"2023-05-02..2023-05-01",
       "invalid date range \"2023-05-02..2023-05-01\": it ends before it starts"},
      {"..", "invalid date range \"..\": give at least one end"},
      {"2023-13..2024", "invalid date \"2023-13\": there is no month 13"},
      {"2023...2024", "invalid date \".2024\": "},
      {"2023-5", "invalid date \"2023-5\": "},
      {"23", "invalid date \"23\": "},
      {"20230514", "invalid date \"20230514\": "},
      {"2023-05-14T10", "invalid date \"2023-05-14T10\": "},
      {"d", "invalid date \"d\": "},
      {"-3d", "invalid date \"-3d\": "},
      {"3x", "invalid date \"3x\": "},
      {"Today", "invalid date \"Today\": "},
      {"", "invalid date \"\": "},
      {"9999999d", "invalid date \"9999999d\": too far back"},
      {"999999y", "invalid date \"999999y\": too far back"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<DaySpan> span = parse_date_words(text, kToday);
    // The span is read only if the assertion fails, which is just when it holds a value.
    ASSERT_FALSE(span.ok()) << text << " gave " << show(*span);
    EXPECT_TRUE(span.error().message().starts_with(expected))
        << text << ": " << span.error().message();
  }
}

TEST(DateWordsTest, TimeuOfADayStartsAtMidnight) {
  // The number is the date's digits followed by nine digits for the time of day, that is 20230514
  // times 10^9, so comparing numbers compares times.
  EXPECT_EQ(timeu_at_start_of(sys_days(date::year(2023) / 5 / 14)), 20230514000000000ULL);
  // The year 10000 is needed because the span for "9999" ends there. The date part grows to nine
  // digits, and the result still fits in 64 bits and sorts after every four-digit year.
  EXPECT_EQ(timeu_at_start_of(sys_days(date::year(10000) / 1 / 1)), 100000101000000000ULL);
}

}  // namespace
}  // namespace app
