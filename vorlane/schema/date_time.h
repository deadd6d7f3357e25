#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorlane/core/result.h"

namespace vorlane {

// How finely a date field keeps its values in the fast-field column.
// JSON names: "seconds", "milliseconds", "microseconds", "nanoseconds".
enum class DateTimePrecision : uint8_t { kSeconds, kMilliseconds, kMicroseconds, kNanoseconds };

std::string_view date_time_precision_name(DateTimePrecision p);

// A calendar date and time of day at a fixed offset from UTC.
struct OffsetDateTime {
  int32_t year = 1970;
  uint8_t month = 1;  // 1..12
  uint8_t day = 1;    // 1..31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;     // 0..999'999'999
  int32_t offset_seconds = 0;  // local time minus UTC

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// An instant: signed nanoseconds since 1970-01-01T00:00:00Z. Ordered by the count.
// Covers the years 1677 to 2262; the constructors from coarser units saturate at
// the ends of that range instead of overflowing.
class DateTime {
 public:
  constexpr DateTime() = default;

  static DateTime from_timestamp_secs(int64_t secs);
  static DateTime from_timestamp_millis(int64_t millis);
  static DateTime from_timestamp_micros(int64_t micros);
  static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }

  // The instant of a calendar date-time at its offset; a naive (primitive) date-time
  // is taken as UTC by leaving `offset_seconds` at 0. Fails with kInvalidArgument for
  // an impossible date or time, or an instant outside the representable range.
  static Result<DateTime> from_offset(const OffsetDateTime& t);

  // Whole units since the epoch, truncated toward zero (-1.5 s gives -1 s).
  constexpr int64_t into_timestamp_secs() const { return nanos_ / 1'000'000'000; }
  constexpr int64_t into_timestamp_millis() const { return nanos_ / 1'000'000; }
  constexpr int64_t into_timestamp_micros() const { return nanos_ / 1'000; }
  constexpr int64_t into_timestamp_nanos() const { return nanos_; }

  // This instant as calendar date-time at `offset_seconds` east of UTC.
  // REQUIRES: |offset_seconds| < 86400 (stops the program otherwise).
  OffsetDateTime into_offset(int32_t offset_seconds) const;
  OffsetDateTime into_utc() const { return into_offset(0); }

  // Drops the digits finer than `precision`, toward zero.
  DateTime truncate(DateTimePrecision precision) const;

  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  constexpr explicit DateTime(int64_t nanos) : nanos_(nanos) {}
  int64_t nanos_ = 0;
};

// An RFC 3339 date-time: YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" | +hh:mm | -hh:mm), "T"
// and "Z" in either case; fraction digits beyond nanoseconds are dropped. Anything else,
// including an impossible date, fails with kInvalidArgument and a short reason ("bad date",
// "bad time", "empty fraction", "bad offset", "trailing input", ...). The one parser of such
// texts: query values and archive records both come here.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace vorlane
