#include "common/date_parse.h"

#include <locale>
#include <sstream>
#include <string>

#include <date/date.h>

#include "common/text.h"

namespace app {
namespace {

// Two decimal digits at `pos` as a number.
bool two_digits(std::string_view s, size_t pos, int& out) {
  if (pos + 2 > s.size()) return false;
  const char a = s[pos];
  const char b = s[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

// Strict RFC 3339; `shown` is the text that error messages quote.
Result<vorlane::DateTime> parse_strict(std::string_view s, std::string_view shown) {
  auto fail = [&](const std::string& why) {
    return Error("invalid date-time " + debug_quoted(shown) + ": " + why);
  };
  vorlane::OffsetDateTime t;
  int year_hi = 0;
  int year_lo = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!two_digits(s, 0, year_hi) || !two_digits(s, 2, year_lo) || s.size() < 5 || s[4] != '-' ||
      !two_digits(s, 5, month) || s.size() < 8 || s[7] != '-' || !two_digits(s, 8, day)) {
    return fail("bad date");
  }
  if (s.size() < 11 || !(s[10] == 'T' || s[10] == 't')) return fail("missing time");
  if (!two_digits(s, 11, hour) || s.size() < 14 || s[13] != ':' || !two_digits(s, 14, minute) ||
      s.size() < 17 || s[16] != ':' || !two_digits(s, 17, second)) {
    return fail("bad time");
  }
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t first = pos;
    uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += uint32_t(s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == first) return fail("empty fraction");
  }
  if (pos >= s.size()) return fail("missing offset");
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0;
    int om = 0;
    if (!two_digits(s, pos + 1, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !two_digits(s, pos + 4, om) || oh > 23 || om > 59) {
      return fail("bad offset");
    }
    pos += 6;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail("bad offset");
  }
  if (pos != s.size()) return fail("trailing input");
  t.year = year_hi * 100 + year_lo;
  t.month = uint8_t(month);
  t.day = uint8_t(day);
  t.hour = uint8_t(hour);
  t.minute = uint8_t(minute);
  t.second = uint8_t(second);
  t.nanosecond = nanos;
  t.offset_seconds = offset;
  vorlane::Result<vorlane::DateTime> r = vorlane::DateTime::from_offset(t);
  if (!r.ok()) return fail(r.error().to_string());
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

}  // namespace

Result<vorlane::DateTime> parse_rfc3339(std::string_view text) {
  return parse_strict(text, text);
}

Result<vorlane::DateTime> parse_rfc3339_relaxed(std::string_view text) {
  return parse_strict(strict_form(text), text);
}

Result<vorlane::DateTime> parse_time_with_format(std::string_view text, const char* format) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  date::sys_seconds tp;
  in >> date::parse(format, tp);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return Error("input does not match " + std::string(format));
  }
  // The engine's instants cover the years 1677 to 2262.
  const int64_t secs = tp.time_since_epoch().count();
  if (secs < -9223372036LL || secs > 9223372035LL) return Error("input is out of range");
  return vorlane::DateTime::from_timestamp_secs(secs);
}

}  // namespace app
