#include "common/date_parse.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <date/date.h>

#include "common/text.h"

namespace app {
namespace {

// The engine's parser with the text quoted in its failure.
Result<vorlane::DateTime> parse_strict(std::string_view s, std::string_view shown) {
  vorlane::Result<vorlane::DateTime> r = vorlane::parse_rfc3339(s);
  if (!r.ok()) return Error("invalid date-time " + debug_quoted(shown) + ": " + r.error().detail());
  return *r;
}

// The older forms rewritten as strict RFC 3339: "T" for a space between date and time, no
// space before the offset, a colon inside an offset written without one. Text that is
// malformed otherwise stays malformed, so the strict parser decides alone what is valid.
std::string strict_form(std::string_view s) {
  std::string out(s);
  if (out.size() > 10 && out[10] == ' ') out[10] = 'T';
  size_t pos = 19;
  if (pos < out.size() && out[pos] == '.') {
    ++pos;
    while (pos < out.size() && out[pos] >= '0' && out[pos] <= '9')
      ++pos;
  }
  if (pos < out.size() && out[pos] == ' ') out.erase(pos, 1);
  if (pos < out.size() && (out[pos] == '+' || out[pos] == '-') && pos + 3 < out.size() &&
      out[pos + 3] != ':') {
    out.insert(pos + 3, 1, ':');
  }
  return out;
}

// The two shapes of a tweet's time, one letter per character: w weekday and b month
// name, Y year, n month, d day, H hour, M minute, S second, s the offset's sign, h its
// hours and m its minutes; any other character stands for itself.
constexpr std::string_view kTweetLayout = "www bbb dd HH:MM:SS shhmm YYYY";
constexpr std::string_view kNumericLayout = "YYYY-nn-dd HH:MM:SS shhmm";

constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

struct TimeFields {
  int weekday = -1;  // 0 for Sunday; -1 when the text names none
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offset_sign = 1;
  int offset_hours = 0;
  int offset_minutes = 0;
};

// The value of a run of ASCII digits, or -1.
int digits_value(std::string_view s) {
  int value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The position of `s` among the lower-case `names`, ignoring ASCII letter case, or -1.
template <size_t N>
int name_index(std::string_view s, const std::array<std::string_view, N>& names) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == lower) return int(i);
  }
  return -1;
}

// The fields of `text` read along `layout` (of the same size), or nothing when a character
// is not what its place asks for. Ranges are left to the caller.
std::optional<TimeFields> read_fields(std::string_view text, std::string_view layout) {
  TimeFields f;
  for (size_t at = 0; at < layout.size();) {
    const char kind = layout[at];
    const size_t end = std::min(layout.find_first_not_of(kind, at), layout.size());
    const std::string_view part = text.substr(at, end - at);
    int* number = nullptr;
    switch (kind) {
      case 'w':
        f.weekday = name_index(part, kWeekdays);
        if (f.weekday < 0) return std::nullopt;
        break;
      case 'b':
        f.month = name_index(part, kMonths) + 1;
        if (f.month == 0) return std::nullopt;
        break;
      case 's':
        if (part != "+" && part != "-") return std::nullopt;
        f.offset_sign = part == "-" ? -1 : 1;
        break;
      case 'Y':
        number = &f.year;
        break;
      case 'n':
        number = &f.month;
        break;
      case 'd':
        number = &f.day;
        break;
      case 'H':
        number = &f.hour;
        break;
      case 'M':
        number = &f.minute;
        break;
      case 'S':
        number = &f.second;
        break;
      case 'h':
        number = &f.offset_hours;
        break;
      case 'm':
        number = &f.offset_minutes;
        break;
      default:
        if (part != layout.substr(at, end - at)) return std::nullopt;
        break;
    }
    if (number != nullptr) {
      *number = digits_value(part);
      if (*number < 0) return std::nullopt;
    }
    at = end;
  }
  return f;
}

}  // namespace

Result<vorlane::DateTime> parse_rfc3339(std::string_view text) {
  return parse_strict(text, text);
}

Result<vorlane::DateTime> parse_rfc3339_relaxed(std::string_view text) {
  return parse_strict(strict_form(text), text);
}

Result<vorlane::DateTime> parse_tweet_time(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return Error("invalid date-time " + debug_quoted(text) + ": " + std::string(why));
  };
  const std::string_view layout = text.size() == kTweetLayout.size()     ? kTweetLayout
                                  : text.size() == kNumericLayout.size() ? kNumericLayout
                                                                         : std::string_view();
  const std::optional<TimeFields> f = layout.empty() ? std::nullopt : read_fields(text, layout);
  if (!f) {
    return fail(R"(expected the form "Wed Oct 10 20:19:24 +0000 2018" or )"
                R"("2013-01-17 22:52:54 +0000")");
  }
  const date::year_month_day ymd{date::year(f->year), date::month(unsigned(f->month)),
                                 date::day(unsigned(f->day))};
  if (!ymd.ok()) return fail("no such day");
  if (f->hour > 23 || f->minute > 59 || f->second > 59) return fail("no such time of day");
  if (f->offset_hours > 23 || f->offset_minutes > 59) return fail("no such offset");
  const date::sys_days day(ymd);
  if (f->weekday >= 0 && date::weekday(day) != date::weekday(unsigned(f->weekday))) {
    return fail("the weekday is not the date's");
  }
  const int64_t offset = f->offset_sign * (f->offset_hours * 3600 + f->offset_minutes * 60);
  const int64_t secs = int64_t(day.time_since_epoch().count()) * 86400 + f->hour * 3600 +
                       f->minute * 60 + f->second - offset;
  // The engine's instants cover the years 1677 to 2262.
  if (secs < -9223372036LL || secs > 9223372035LL) return fail("outside the years 1677 to 2262");
  return vorlane::DateTime::from_timestamp_secs(secs);
}

}  // namespace app
