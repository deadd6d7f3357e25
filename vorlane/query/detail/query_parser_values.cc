/*
 * Turns the text of a query value into a typed value, or into the parser error of the field type.
 * The integer parsers strip the sign and share digits_value, which checks the digits against a
 * limit chosen by the caller. Floats go through from_chars, and the literal's decimal exponent
 * decides the result when it is out of range. Addresses are told apart by the presence of a colon,
 * and the IPv6 path reuses the IPv4 parser for a dotted tail. The functions keep no state between
 * calls.
 */
#include "vorlane/query/detail/query_parser_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vorlane::detail {
namespace {

constexpr std::string_view kEmptyInt = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kBadIp = "invalid IP address syntax";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Accumulates decimal digits into a magnitude; nothing on a non-digit, `overflow` set
// when the magnitude exceeds `limit`.
std::optional<uint64_t> digits_value(std::string_view digits, uint64_t limit, bool& overflow) {
  // Empty `digits` would come out as 0, so callers reject them first.
  uint64_t value = 0;
  overflow = false;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + d <= limit without computing it, so nothing wraps. With limit 255 and
    // value 25, digit 5 passes as (255 - 5) / 10 is 25, while digit 6 gives 24 and overflows. The
    // limit must be at least 9, or limit - d could wrap.
    if (overflow || value > (limit - d) / 10) {
      overflow = true;  // keep checking: a later non-digit is still reported as such
      continue;
    }
    value = value * 10 + d;
  }
  return value;
}

bool expect_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// For a literal that from_chars found out of range: whether its decimal magnitude is
// large (overflow to infinity) rather than small (underflow to zero).
bool overflows(std::string_view literal) {
  int64_t magnitude = 0;  // decimal exponent of the first non-zero digit
  bool seen_nonzero = false;
  bool after_point = false;
  size_t i = 0;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    const char c = literal[i];
    if (c == '.') {
      after_point = true;
    } else if (is_digit(c)) {
      // "123" ends at 2 and "0.05" at -2: digits after the first non-zero one raise the exponent
      // until the point, while zeros after the point and a first non-zero digit there lower it.
      if (!seen_nonzero && c != '0') {
        seen_nonzero = true;
        if (after_point) --magnitude;
      } else if (!seen_nonzero && after_point) {
        --magnitude;
      } else if (seen_nonzero && !after_point) {
        ++magnitude;
      }
    }
  }
  int64_t exponent = 0;
  if (i < literal.size()) {
    std::string_view e = literal.substr(i + 1);
    bool negative = false;
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
      negative = e.front() == '-';
      e.remove_prefix(1);
    }
    for (const char c : e) {
      // The cap keeps a very long exponent from overflowing int64_t. The characters need no check,
      // since from_chars has already accepted the literal.
      exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  // Only literals far outside the double range get here, so the sign of the exponent is enough:
  // "1e400" gives 400, "0.001e-400" gives -403.
  return magnitude + exponent > 0;
}

QueryParserResult<std::vector<uint8_t>> parse_ipv4(std::string_view text) {
  std::vector<uint8_t> octets;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && !expect_char(text, pos, '.'))
      return QueryParserError::ip_format_error(std::string(kBadIp));
    size_t end = pos;
    // The scan may take a fourth digit, so that a part such as "1234" is refused below as too long
    // instead of being cut to three digits.
    while (end < text.size() && is_digit(text[end]) && end - pos < 4)
      ++end;
    const std::string_view digits = text.substr(pos, end - pos);
    // Leading zeros are refused: some readers take them as octal.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
      return QueryParserError::ip_format_error(std::string(kBadIp));
    }
    bool overflow = false;
    const std::optional<uint64_t> value = digits_value(digits, 255, overflow);
    if (!value || overflow) return QueryParserError::ip_format_error(std::string(kBadIp));
    octets.push_back(static_cast<uint8_t>(*value));
    pos = end;
  }
  if (pos != text.size()) return QueryParserError::ip_format_error(std::string(kBadIp));
  return octets;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16-bit groups of one side of "::" (or of a whole address without it), each written
// as two bytes; an IPv4 tail is allowed when `ipv4_tail`.
std::optional<std::vector<uint8_t>> ipv6_groups(std::string_view text, bool ipv4_tail) {
  std::vector<uint8_t> bytes;
  // An empty side is valid next to "::", as in "::1" or "1::"; without "::" the caller's demand
  // for 16 bytes rejects it.
  if (text.empty()) return bytes;
  size_t pos = 0;
  while (true) {
    const size_t colon = text.find(':', pos);
    const std::string_view group =
        text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    // Only the last group, with no colon after it, may be a dotted address; it adds four bytes,
    // the room of two groups.
    if (colon == std::string_view::npos && ipv4_tail && group.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4(group);
      if (!v4.ok()) return std::nullopt;
      bytes.insert(bytes.end(), v4->begin(), v4->end());
      return bytes;
    }
    // A stray single colon at either end, as in "1:", leaves an empty group. The limit of four
    // digits keeps the value within 16 bits.
    if (group.empty() || group.size() > 4) return std::nullopt;
    uint32_t value = 0;
    for (const char c : group) {
      const int h = hex_value(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(h);
    }
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xff));
    if (colon == std::string_view::npos) return bytes;
    pos = colon + 1;
  }
}

QueryParserResult<IpAddr> parse_ipv6(std::string_view text) {
  const QueryParserError bad = QueryParserError::ip_format_error(std::string(kBadIp));
  const size_t gap = text.find("::");
  std::optional<std::vector<uint8_t>> head;
  std::optional<std::vector<uint8_t>> tail;
  if (gap == std::string_view::npos) {
    head = ipv6_groups(text, true);
    if (!head || head->size() != 16) return bad;
    tail.emplace();
  } else {
    // Searching from one past the gap also catches ":::", where the second pair overlaps the
    // first.
    if (text.find("::", gap + 1) != std::string_view::npos) return bad;
    head = ipv6_groups(text.substr(0, gap), false);
    tail = ipv6_groups(text.substr(gap + 2), true);
    // "::" stands for at least one group of zeros.
    if (!head || !tail || head->size() + tail->size() > 14) return bad;
  }
  IpAddr addr;
  // The head fills from the front and the tail ends at the last octet: "::1" has an empty head and
  // the tail bytes 0 and 1, which land in octets 14 and 15. The octets between are not written
  // here.
  std::copy(head->begin(), head->end(), addr.octets.begin());
  std::copy(tail->begin(), tail->end(), addr.octets.end() - static_cast<ptrdiff_t>(tail->size()));
  return addr;
}

}  // namespace

QueryParserResult<uint64_t> parse_u64_value(std::string_view text) {
  if (text.empty()) return QueryParserError::expected_int(std::string(kEmptyInt));
  std::string_view digits = text;
  // A lone "+" leaves nothing and is reported as an invalid digit, not as empty text; a "-" stays
  // and fails as a non-digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return QueryParserError::expected_int(std::string(kInvalidDigit));
  bool overflow = false;
  const std::optional<uint64_t> value =
      digits_value(digits, std::numeric_limits<uint64_t>::max(), overflow);
  if (!value) return QueryParserError::expected_int(std::string(kInvalidDigit));
  if (overflow) return QueryParserError::expected_int(std::string(kTooLarge));
  return *value;
}

QueryParserResult<int64_t> parse_i64_value(std::string_view text) {
  if (text.empty()) return QueryParserError::expected_int(std::string(kEmptyInt));
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty()) return QueryParserError::expected_int(std::string(kInvalidDigit));
  // The negative range reaches one further than the positive: "-9223372036854775808" is accepted,
  // "9223372036854775808" is too large.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  bool overflow = false;
  const std::optional<uint64_t> magnitude = digits_value(digits, limit, overflow);
  if (!magnitude) return QueryParserError::expected_int(std::string(kInvalidDigit));
  if (overflow) {
    return QueryParserError::expected_int(std::string(negative ? kTooSmall : kTooLarge));
  }
  if (!negative) return static_cast<int64_t>(*magnitude);
  // Two's complement negation covers -2^63, whose magnitude has no positive int64_t.
  return static_cast<int64_t>(~*magnitude + 1);
}

QueryParserResult<double> parse_f64_value(std::string_view text) {
  if (text.empty()) return QueryParserError::expected_float("cannot parse float from empty string");
  const QueryParserError invalid = QueryParserError::expected_float("invalid float literal");
  std::string_view literal = text;
  // from_chars takes a "-" but no "+".
  if (literal.front() == '+') {
    literal.remove_prefix(1);
    if (literal.empty() || literal.front() == '-' || literal.front() == '+') return invalid;
  }
  // from_chars also reads "nan(...)", which is not a number literal here.
  if (literal.find('(') != std::string_view::npos) return invalid;
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                         std::chars_format::general);
  // Text left unread, as in "1.5x", fails here, as does a literal with no number at all, for which
  // from_chars returns its start. The test precedes the range check, so an oversized number with
  // trailing text is invalid, not infinity.
  if (end != literal.data() + literal.size()) return invalid;
  // from_chars leaves `value` unchanged when out of range, so the result is built from the
  // literal: "-1e400" becomes negative infinity.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = literal.front() == '-';
    const double magnitude = overflows(literal) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return invalid;
  return value;
}

QueryParserResult<bool> parse_bool_value(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return QueryParserError::expected_bool("provided string was not `true` or `false`");
}

QueryParserResult<DateTime> parse_rfc3339(std::string_view text) {
  // The qualification matters: an unqualified call would find this function itself and recurse.
  Result<DateTime> instant = vorlane::parse_rfc3339(text);
  if (!instant.ok()) return QueryParserError::date_format_error();
  return *instant;
}

QueryParserResult<Bytes> parse_base64(std::string_view text) {
  auto symbol_value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) {
    return QueryParserError::expected_base64("invalid length " + std::to_string(text.size()));
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t block = 0; block < text.size(); block += 4) {
    // Padding only closes the last block, in its last one or two places.
    size_t padding = 0;
    if (block + 4 == text.size() && text[block + 3] == '=') {
      padding = text[block + 2] == '=' ? 2 : 1;
    }
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      // Padded places shift in zero bits so that the bytes keep their position in the 24-bit
      // group: "TQ==" gives 0x4D0000, of which only the first byte, 0x4D, is written.
      if (i >= 4 - padding) {
        bits <<= 6;
        continue;
      }
      const char c = text[block + i];
      const int v = symbol_value(c);
      // A "=" outside the recognized padding has no symbol value and is reported here with its
      // offset.
      if (v < 0) {
        return QueryParserError::expected_base64("invalid byte " +
                                                 std::to_string(static_cast<unsigned char>(c)) +
                                                 ", offset " + std::to_string(block + i));
      }
      bits = (bits << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

QueryParserResult<Facet> parse_facet(std::string_view text) {
  if (text.empty() || text.front() != '/') {
    return QueryParserError::facet_format_error("facet path " + debug_quoted(text) +
                                                " does not start with '/'");
  }
  Facet facet;
  bool escaped = false;
  // The leading "/" is skipped and later ones become zero bytes, so "/a/b" is stored as "a", a
  // zero byte, "b". In "/a\/b" the escaped slash is kept as a character and the path has one
  // segment.
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      facet.encoded.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '/') {
      facet.encoded.push_back('\0');
    } else {
      facet.encoded.push_back(c);
    }
  }
  if (escaped) {
    return QueryParserError::facet_format_error("facet path " + debug_quoted(text) +
                                                " ends with a lone backslash");
  }
  return facet;
}

QueryParserResult<IpAddr> parse_ip_addr(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parse_ipv4(text);
    if (!v4.ok()) return std::move(v4).error();
    const std::vector<uint8_t>& o = *v4;
    return IpAddr::from_ipv4(o[0], o[1], o[2], o[3]);
  }
  return parse_ipv6(text);
}

}  // namespace vorlane::detail
