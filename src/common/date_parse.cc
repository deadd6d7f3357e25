#include "common/date_parse.h"

#include <locale>
#include <sstream>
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
