#pragma once

#include <cstdint>
#include <string_view>

#include "vorlane/core/bytes.h"
#include "vorlane/query/query_parser_error.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/value.h"

// The value texts of a query turned into typed values. Each failure is the parser's error
// for the field type, with a short description of what is wrong.
namespace vorlane::detail {

// Decimal integers with an optional "+" (and "-" for i64): kExpectedInt with
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type" or "number too small to fit in target type".
QueryParserResult<uint64_t> parse_u64_value(std::string_view text);
QueryParserResult<int64_t> parse_i64_value(std::string_view text);

// A decimal floating-point number with an optional sign and exponent, or "inf",
// "infinity", "nan" in any case. Magnitudes beyond the double range become infinity or
// zero. kExpectedFloat with "cannot parse float from empty string" or "invalid float
// literal".
QueryParserResult<double> parse_f64_value(std::string_view text);

// "true" or "false"; kExpectedBool "provided string was not `true` or `false`".
QueryParserResult<bool> parse_bool_value(std::string_view text);

// `vorlane::parse_rfc3339` with its failures as kDateFormatError.
QueryParserResult<DateTime> parse_rfc3339(std::string_view text);

// Standard base64 with padding; kExpectedBase64 naming the first offending byte.
QueryParserResult<Bytes> parse_base64(std::string_view text);

// A facet path "/a/b", "\" escaping the next character; kFacetFormatError otherwise.
QueryParserResult<Facet> parse_facet(std::string_view text);

// A dotted IPv4 address (mapped into IPv6) or an IPv6 address; kIpFormatError
// "invalid IP address syntax" otherwise.
QueryParserResult<IpAddr> parse_ip_addr(std::string_view text);

}  // namespace vorlane::detail
