/*
 * Converts between calendar date-times, RFC 3339 text and a single signed count of nanoseconds
 * since 1970-01-01 UTC. Text goes through parse_rfc3339, which checks the syntax and fills an
 * OffsetDateTime, and then from_offset, which checks the calendar and the representable range;
 * into_offset goes the other way. Both directions use a pair of inverse day-count functions whose
 * years start in March. Plain timestamps outside the range are clamped, while calendar dates
 * outside it are errors.
 */
#include "vorlane/schema/date_time.h"

#include <limits>
#include <optional>
#include <string>

namespace vorlane {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// The sign of `value` alone picks the limit, which is right only for a positive `factor`. For
// example, 10'000'000'000 seconds would need 10^19 nanoseconds, above the int64_t maximum of about
// 9.22 * 10^18, and gives that maximum.
int64_t saturating_mul(int64_t value, int64_t factor) {
  int64_t out;
  if (__builtin_mul_overflow(value, factor, &out)) {
    return value < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no later month.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
  // negative years: year -1 falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // The month term gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-03-01, era is 5 and doe
  // is 0, so the result is 730485 - 719468 = 11017.
  return era * 146097 + int64_t(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. Day 0 becomes 719468, which gives era 4, yoe 369, doy 306 and mp 10:
// January 1 of 1969 + 1 = 1970.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, undoing the shift to March-based years.
  return {int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// REQUIRES: m in 1..12, as it indexes the table.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Division rounding toward negative infinity.
int64_t floor_div(int64_t a, int64_t b) {
  // Plain division would put second -1 on day 0; this gives day -1, since the remainder is nonzero
  // and the signs differ.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::string_view date_time_precision_name(DateTimePrecision p) {
  switch (p) {
    case DateTimePrecision::kSeconds:
      return "seconds";
    case DateTimePrecision::kMilliseconds:
      return "milliseconds";
    case DateTimePrecision::kMicroseconds:
      return "microseconds";
    case DateTimePrecision::kNanoseconds:
      return "nanoseconds";
  }
  return "seconds";
}

DateTime DateTime::from_timestamp_secs(int64_t secs) {
  return DateTime(saturating_mul(secs, kNanosPerSecond));
}

DateTime DateTime::from_timestamp_millis(int64_t millis) {
  return DateTime(saturating_mul(millis, 1'000'000));
}

DateTime DateTime::from_timestamp_micros(int64_t micros) {
  return DateTime(saturating_mul(micros, 1'000));
}

Result<DateTime> DateTime::from_offset(const OffsetDateTime& t) {
  // The month is tested before days_in_month uses it as an index. A second of 60 is rejected, so
  // leap seconds cannot be represented.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59 || t.nanosecond >= kNanosPerSecond ||
      t.offset_seconds <= -kSecondsPerDay || t.offset_seconds >= kSecondsPerDay) {
    return Error::invalid_argument("invalid date-time " + std::to_string(t.year) + "-" +
                                   std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
                                   std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
                                   std::to_string(t.second));
  }
  // Years are at most 2^31, so the seconds fit comfortably; only the nanoseconds can overflow.
  const int64_t secs = days_from_civil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 +
                       t.minute * 60 + t.second - t.offset_seconds;
  int64_t nanos;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, int64_t(t.nanosecond), &nanos)) {
    return Error::invalid_argument("date-time outside the representable range, year " +
                                   std::to_string(t.year));
  }
  return DateTime(nanos);
}

OffsetDateTime DateTime::into_offset(int32_t offset_seconds) const {
  VL_CHECK(offset_seconds > -kSecondsPerDay && offset_seconds < kSecondsPerDay,
           "valid UNIX timestamp");
  // The offset is added in seconds, after the division, so it cannot overflow even at the ends of
  // the nanosecond range.
  const int64_t secs = floor_div(nanos_, kNanosPerSecond) + offset_seconds;
  int64_t sub_nanos = nanos_ % kNanosPerSecond;
  // Pairs with the floored seconds above: -1 ns is second -1 plus 999'999'999 ns, that is
  // 1969-12-31 23:59:59.999999999 at offset 0.
  if (sub_nanos < 0) sub_nanos += kNanosPerSecond;
  const int64_t days = floor_div(secs, kSecondsPerDay);
  const int64_t second_of_day = secs - days * kSecondsPerDay;
  const Civil civil = civil_from_days(days);
  OffsetDateTime out;
  out.year = int32_t(civil.year);
  out.month = uint8_t(civil.month);
  out.day = uint8_t(civil.day);
  out.hour = uint8_t(second_of_day / 3600);
  out.minute = uint8_t(second_of_day / 60 % 60);
  out.second = uint8_t(second_of_day % 60);
  out.nanosecond = uint32_t(sub_nanos);
  out.offset_seconds = offset_seconds;
  return out;
}

DateTime DateTime::truncate(DateTimePrecision precision) const {
  switch (precision) {
    case DateTimePrecision::kSeconds:
      return DateTime(nanos_ / kNanosPerSecond * kNanosPerSecond);
    case DateTimePrecision::kMilliseconds:
      return DateTime(nanos_ / 1'000'000 * 1'000'000);
    case DateTimePrecision::kMicroseconds:
      return DateTime(nanos_ / 1'000 * 1'000);
    case DateTimePrecision::kNanoseconds:
      return *this;
  }
  return *this;
}

namespace {

// `n` decimal digits at `pos`, advancing past them; nothing when any is missing.
std::optional<uint32_t> fixed_digits(std::string_view text, size_t& pos, size_t n) {
  // On failure `pos` stays where it was. Callers ask for at most 4 digits, so `value` cannot
  // overflow.
  if (pos + n > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  pos += n;
  return value;
}

// Moves `pos` only on a match, so callers can try one character after another at the same place,
// as with 'T' and 't'.
bool expect_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  auto fail = [](const char* why) { return Error::invalid_argument(why); };
  size_t pos = 0;
  OffsetDateTime t;
  const auto year = fixed_digits(text, pos, 4);
  if (!year || !expect_char(text, pos, '-')) return fail("bad date");
  const auto month = fixed_digits(text, pos, 2);
  if (!month || !expect_char(text, pos, '-')) return fail("bad date");
  const auto day = fixed_digits(text, pos, 2);
  if (!day) return fail("bad date");
  if (!(expect_char(text, pos, 'T') || expect_char(text, pos, 't'))) return fail("missing time");
  const auto hour = fixed_digits(text, pos, 2);
  if (!hour || !expect_char(text, pos, ':')) return fail("bad time");
  const auto minute = fixed_digits(text, pos, 2);
  if (!minute || !expect_char(text, pos, ':')) return fail("bad time");
  const auto second = fixed_digits(text, pos, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return fail("bad time");
  uint32_t nanos = 0;
  if (expect_char(text, pos, '.')) {
    size_t digits = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
      // Digits past the ninth are consumed but dropped, without rounding. Shorter fractions are
      // padded below: ".5" gives 5 and then 500'000'000.
      if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(text[pos] - '0');
    }
    if (digits == 0) return fail("empty fraction");
    for (; digits < 9; ++digits)
      nanos *= 10;
  }
  int32_t offset = 0;
  // Also guarantees that text[pos] exists for the sign test below, as a failed expect_char does
  // not advance.
  if (pos >= text.size()) return fail("missing offset");
  if (!(expect_char(text, pos, 'Z') || expect_char(text, pos, 'z'))) {
    if (text[pos] != '+' && text[pos] != '-') return fail("bad offset");
    const int32_t sign = text[pos++] == '-' ? -1 : 1;
    const auto off_hour = fixed_digits(text, pos, 2);
    if (!off_hour || !expect_char(text, pos, ':')) return fail("bad offset");
    const auto off_minute = fixed_digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return fail("bad offset");
    // "-05:30" gives -(18000 + 1800) = -19800 seconds.
    offset = sign * static_cast<int32_t>(*off_hour * 3600 + *off_minute * 60);
  }
  if (pos != text.size()) return fail("trailing input");
  t.year = static_cast<int32_t>(*year);
  t.month = static_cast<uint8_t>(*month);
  t.day = static_cast<uint8_t>(*day);
  t.hour = static_cast<uint8_t>(*hour);
  t.minute = static_cast<uint8_t>(*minute);
  t.second = static_cast<uint8_t>(*second);
  t.nanosecond = nanos;
  t.offset_seconds = offset;
  // Month and day ranges are checked here, not above: "2023-02-29T00:00:00Z" is well-formed text
  // and fails only in from_offset.
  return DateTime::from_offset(t);
}

}  // namespace vorlane
