#pragma once

#include <string_view>

#include "vorlane/schema/date_time.h"

#include "common/error.h"

// Instants written as text in archive records. Every result is the instant in UTC; a text
// that does not match fails with "invalid date-time " and the quoted text (RFC 3339) or
// with the format it missed.
namespace app {

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, optional fraction, then Z or +HH:MM.
Result<vorlane::DateTime> parse_rfc3339(std::string_view text);
// RFC 3339 as older exports write it: also a space between date and time, space before
// the offset, and offsets without a colon ("2012-12-31 23:59:59 +0000").
Result<vorlane::DateTime> parse_rfc3339_relaxed(std::string_view text);
// `text` read completely with a strftime-style `format` ("%a %b %d %H:%M:%S %z %Y"),
// English names, numeric offset.
Result<vorlane::DateTime> parse_time_with_format(std::string_view text, const char* format);

}  // namespace app
