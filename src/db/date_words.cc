/*
 * Turns a typed date or date range into half-open spans of UTC days. parse_date_words splits the
 * text at "..", sends each side through period, and takes the start of the left one and the end of
 * the right one. period tries the two words, then the counted-back forms, and leaves the rest to
 * calendar_period. The current day is passed in, so parsing never reads the clock; utc_today does
 * that, and timeu_at_start_of converts a resulting day to the number the posts are indexed by.
 */
#include "db/date_words.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "common/text.h"

namespace app {
namespace {

constexpr std::string_view kForms =
    "expected YYYY, YYYY-MM, YYYY-MM-DD, today, yesterday, or a number of days, weeks, "
    "months or years back (30d, 2w, 6m, 1y)";

// The half-open days of one end of a range, and whether it was counted back from today.
struct Period {
  date::sys_days from;
  date::sys_days until;
  // Read only for a text without "..", where it leaves the end of the span open.
  bool relative = false;
};

Error invalid(std::string_view text, std::string_view why) {
  return Error("invalid date " + debug_quoted(text) + ": " + std::string(why));
}

// False for empty text, so a missing number is rejected here; signs and spaces fail too, so to_int
// sees digits alone.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits known to fit.
int to_int(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// The same day of the month `months` months back, or the month's last day when it is
// shorter.
date::year_month_day months_back(date::year_month_day day, int months) {
  // Year-month arithmetic carries over years: two months before 2024-01 is 2023-11. The day is
  // then capped, so one month before 2023-03-31 is 2023-02-28.
  const date::year_month ym = date::year_month(day.year(), day.month()) - date::months(months);
  const date::day last =
      date::year_month_day_last(ym.year(), date::month_day_last(ym.month())).day();
  return date::year_month_day(ym.year(), ym.month(), std::min(day.day(), last));
}

// REQUIRES: `text` is one or more digits and a unit letter, as period has checked.
Result<Period> relative_period(std::string_view text, date::sys_days today) {
  const std::string_view digits = text.substr(0, text.size() - 1);
  // Six digits reach far past the first year; more could overflow the arithmetic.
  if (digits.size() > 6) return invalid(text, "too far back");
  const int n = to_int(digits);
  date::sys_days day;
  switch (text.back()) {
    case 'd':
      day = today - date::days(n);
      break;
    case 'w':
      day = today - date::days(7 * n);
      break;
    case 'm':
      day = date::sys_days(months_back(date::year_month_day(today), n));
      break;
    default:  // 'y'
      day = date::sys_days(months_back(date::year_month_day(today), 12 * n));
      break;
  }
  if (date::year_month_day(day).year() < date::year(1)) return invalid(text, "too far back");
  return Period{day, day + date::days(1), true};
}

Result<Period> calendar_period(std::string_view text) {
  // YYYY, YYYY-MM or YYYY-MM-DD, each part with exactly its number of digits.
  const std::string_view y = text.substr(0, 4);
  const bool has_month = text.size() >= 7 && text[4] == '-';
  const bool has_day = text.size() == 10 && has_month && text[7] == '-';
  const std::string_view m = has_month ? text.substr(5, 2) : std::string_view();
  const std::string_view d = has_day ? text.substr(8, 2) : std::string_view();
  // The size check catches what the two flags let through: "2023-05-1" has a month but no day, so
  // 7 characters are expected and its 9 fail.
  const size_t expected_size = has_day ? 10 : has_month ? 7 : 4;
  if (text.size() != expected_size || !all_digits(y) || (has_month && !all_digits(m)) ||
      (has_day && !all_digits(d))) {
    return invalid(text, kForms);
  }
  const date::year year(to_int(y));
  if (year < date::year(1)) return invalid(text, "there is no year 0");
  if (!has_month) {
    return Period{date::sys_days(year / date::January / 1),
                  date::sys_days((year + date::years(1)) / date::January / 1)};
  }
  const date::month month(unsigned(to_int(m)));
  if (!month.ok()) return invalid(text, "there is no month " + std::string(m));
  const date::year_month ym(year, month);
  if (!has_day) {
    // Adding a month carries December into January of the next year, so 2023-12 ends at
    // 2024-01-01.
    return Period{date::sys_days(ym / 1), date::sys_days((ym + date::months(1)) / 1)};
  }
  const date::year_month_day day(year, month, date::day(unsigned(to_int(d))));
  if (!day.ok()) {
    const unsigned last =
        unsigned(date::year_month_day_last(year, date::month_day_last(month)).day());
    return invalid(
        text, std::string(y) + "-" + std::string(m) + " has " + std::to_string(last) + " days");
  }
  return Period{date::sys_days(day), date::sys_days(day) + date::days(1)};
}

Result<Period> period(std::string_view text, date::sys_days today) {
  if (text == "today") return Period{today, today + date::days(1)};
  if (text == "yesterday") return Period{today - date::days(1), today};
  // The size test comes first because back() needs a non-empty text. Empty text falls through to
  // calendar_period, which answers with the list of forms.
  if (text.size() >= 2 && std::string_view("dwmy").find(text.back()) != std::string_view::npos &&
      all_digits(text.substr(0, text.size() - 1))) {
    return relative_period(text, today);
  }
  return calendar_period(text);
}

}  // namespace

Result<DaySpan> parse_date_words(std::string_view text, date::sys_days today) {
  const size_t dots = text.find("..");
  if (dots == std::string_view::npos) {
    APP_TRY_ASSIGN(const Period p, period(text, today));
    // Alone, "30d" means everything since that day. As the right end of a range the same text
    // stands for its one day, so "30d..7d" includes the day a week ago and stops after it.
    if (p.relative) return DaySpan{p.from, std::nullopt};
    return DaySpan{p.from, p.until};
  }
  const std::string_view first = text.substr(0, dots);
  const std::string_view last = text.substr(dots + 2);
  if (first.empty() && last.empty()) {
    return Error("invalid date range " + debug_quoted(text) + ": give at least one end");
  }
  DaySpan span;
  if (!first.empty()) {
    APP_TRY_ASSIGN(const Period p, period(first, today));
    span.from = p.from;
  }
  if (!last.empty()) {
    APP_TRY_ASSIGN(const Period p, period(last, today));
    span.until = p.until;
  }
  // `until` is already the day after the last one, so a range from a day to itself passes, while
  // "2023..2021" compares 2023-01-01 with 2022-01-01 and fails.
  if (span.from && span.until && *span.from >= *span.until) {
    return Error("invalid date range " + debug_quoted(text) + ": it ends before it starts");
  }
  return span;
}

date::sys_days utc_today() {
  return date::floor<date::days>(std::chrono::system_clock::now());
}

// The nine zeros stand for HHMMSSmmm at midnight: 2023-05-09 becomes 20230509000000000. REQUIRES:
// a year that is not negative, since the cast to unsigned would wrap.
uint64_t timeu_at_start_of(date::sys_days day) {
  const date::year_month_day ymd(day);
  const uint64_t yyyymmdd =
      uint64_t(int(ymd.year())) * 10000 + unsigned(ymd.month()) * 100 + unsigned(ymd.day());
  return yyyymmdd * 1000000000ULL;
}

}  // namespace app
