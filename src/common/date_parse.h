#pragma once

#include <string_view>

#include "vorlane/schema/date_time.h"

#include "common/error.h"

// Instants written as text in archive records. Every result is the instant in UTC; a text
// that does not match fails with "invalid date-time " and the quoted text.
namespace app {

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, optional fraction, then Z or +HH:MM.
Result<vorlane::DateTime> parse_rfc3339(std::string_view text);
// RFC 3339 as older exports write it: also a space between date and time, space before
// the offset, and offsets without a colon ("2012-12-31 23:59:59 +0000").
Result<vorlane::DateTime> parse_rfc3339_relaxed(std::string_view text);
// A time as tweet records write it: "Wed Oct 10 20:19:24 +0000 2018" (English weekday and
// month abbreviations in any letter case; the weekday must be the date's), or as older
// exports do: "2013-01-17 22:52:54 +0000". Every field has its fixed width and single
// spaces separate them; hours 00-23, minutes and seconds 00-59, offsets up to +-23:59.
Result<vorlane::DateTime> parse_tweet_time(std::string_view text);

}  // namespace app
