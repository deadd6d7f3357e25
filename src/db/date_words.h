#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <date/date.h>

#include "common/error.h"

// Dates as people type them in a search: `date:2023`, `date:2023-05..2023-06-10`,
// `date:30d..`, `date:yesterday`. Every day is a UTC day.
namespace app {

// A run of whole UTC days, [from, until): `until` is the first day after it. An open end
// is nothing.
struct DaySpan {
  std::optional<date::sys_days> from;
  std::optional<date::sys_days> until;

  friend bool operator==(const DaySpan&, const DaySpan&) = default;
};

// The days that `text` (the value after "date:") names, with `today` the current UTC day.
//
//   YYYY, YYYY-MM, YYYY-MM-DD   that year, month or day
//   today, yesterday            that day
//   Nd, Nw, Nm, Ny              the day N days, weeks, months or years before today (a
//                               month or year back from the 31st or from 29 February
//                               lands on the last day of the shorter month); alone, the
//                               span from that day to the end of time ("the last 30 days")
//   A..B                        from the start of A to the end of B, where A and B are any
//                               of the forms above; either may be left out for an open end
//
// Errors name the offending date: "invalid date \"2023-13\": there is no month 13",
// "invalid date range \"2023..2021\": it ends before it starts".
Result<DaySpan> parse_date_words(std::string_view text, date::sys_days today);

// The current UTC day.
date::sys_days utc_today();

// The first instant of `day` as a value of the posts' `timeu` field (YYYYMMDDHHMMSSmmm).
uint64_t timeu_at_start_of(date::sys_days day);

}  // namespace app
