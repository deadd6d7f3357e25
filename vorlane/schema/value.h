#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/schema/date_time.h"

namespace vorlane {

// A hierarchical path in its encoded form: the path's segments joined by '\0'
// ("/a/b" is "a\0b"). The engine only stores and compares facets.
struct Facet {
  std::string encoded;

  friend auto operator<=>(const Facet&, const Facet&) = default;
};

// An IP address as the 16 octets of an IPv6 address in network order; IPv4 addresses
// are mapped into ::ffff:a.b.c.d.
struct IpAddr {
  std::array<uint8_t, 16> octets{};

  static IpAddr from_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return IpAddr{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}};
  }
  friend auto operator<=>(const IpAddr&, const IpAddr&) = default;
};

// Text whose tokens were produced outside the engine; indexed as given.
struct PreTokenizedString {
  struct Token {
    uint64_t offset_from = 0;
    uint64_t offset_to = 0;
    uint64_t position = 0;
    std::string text;
    uint64_t position_length = 1;

    friend bool operator==(const Token&, const Token&) = default;
  };
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

class OwnedValue;
using ValueArray = std::vector<OwnedValue>;
using ValueObject = std::map<std::string, OwnedValue, std::less<>>;

// The value of one field in a document. The alternatives are in the order of the value
// kinds: null, string, pre-tokenized string, u64, i64, f64, bool, date, facet, bytes,
// array, object, IP address.
class OwnedValue {
 public:
  using Variant =
      std::variant<std::monostate, std::string, PreTokenizedString, uint64_t, int64_t, double, bool,
                   DateTime, Facet, Bytes, ValueArray, ValueObject, IpAddr>;

  OwnedValue() = default;  // null
  explicit OwnedValue(std::string v) : v_(std::move(v)) {}
  explicit OwnedValue(std::string_view v) : v_(std::string(v)) {}
  explicit OwnedValue(const char* v) : v_(std::string(v)) {}
  explicit OwnedValue(PreTokenizedString v) : v_(std::move(v)) {}
  explicit OwnedValue(uint64_t v) : v_(v) {}
  explicit OwnedValue(int64_t v) : v_(v) {}
  explicit OwnedValue(double v) : v_(v) {}
  // Only a real bool: a pointer or an int must not turn into one silently.
  template <typename B>
  requires std::is_same_v<B, bool>
  explicit OwnedValue(B v) : v_(v) {}
  explicit OwnedValue(DateTime v) : v_(v) {}
  explicit OwnedValue(Facet v) : v_(std::move(v)) {}
  explicit OwnedValue(Bytes v) : v_(std::move(v)) {}
  explicit OwnedValue(ValueArray v) : v_(std::move(v)) {}
  explicit OwnedValue(ValueObject v) : v_(std::move(v)) {}
  explicit OwnedValue(IpAddr v) : v_(v) {}

  const Variant& variant() const { return v_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

  // The value of that kind, or nullptr for a value of another kind (as_str() is the
  // plain string only, not a pre-tokenized one). Pointers live as long as this value.
  const std::string* as_str() const { return get<std::string>(); }
  const PreTokenizedString* as_pre_tokenized() const { return get<PreTokenizedString>(); }
  const uint64_t* as_u64() const { return get<uint64_t>(); }
  const int64_t* as_i64() const { return get<int64_t>(); }
  const double* as_f64() const { return get<double>(); }
  const bool* as_bool() const { return get<bool>(); }
  const DateTime* as_date() const { return get<DateTime>(); }
  const Facet* as_facet() const { return get<Facet>(); }
  const Bytes* as_bytes() const { return get<Bytes>(); }
  const ValueArray* as_array() const { return get<ValueArray>(); }
  const ValueObject* as_object() const { return get<ValueObject>(); }
  const IpAddr* as_ip_addr() const { return get<IpAddr>(); }

  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;

 private:
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  Variant v_;
};

}  // namespace vorlane
