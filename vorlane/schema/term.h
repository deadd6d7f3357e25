#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "vorlane/core/bytes.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/field_type.h"
#include "vorlane/schema/value.h"

// The unit the inverted index maps to documents. Layout:
//
//   term        := field type_code value_bytes
//   field       := u32 big-endian
//   type_code   := one byte, a Type enumerator ('s', 'u', 'i', 'f', 'o', 'd', 'h', 'b', 'j', 'p')
//   value_bytes := text:  the token's UTF-8 bytes, no terminator
//                | u64:   8 bytes big-endian
//                | i64:   i64_to_u64(v), 8 bytes big-endian
//                | f64:   f64_to_u64(v), 8 bytes big-endian
//                | bool:  0 or 1 as u64
//                | date:  nanoseconds truncated toward zero to whole seconds, as i64
//                | ip:    the 16 octets of the IPv6 address
//                | facet, bytes: their bytes
//
// Terms compare as plain byte strings, so the terms of one field sort by type and value.
// A term with only the 5 header bytes is "empty".
namespace vorlane {

inline constexpr size_t kTermHeaderLen = 5;

class Term {
 public:
  // An empty term of `type` on `field`: the header alone.
  static Term with_type_and_field(Type type, Field field);
  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t v);
  static Term from_field_i64(Field field, int64_t v);
  static Term from_field_f64(Field field, double v);
  static Term from_field_bool(Field field, bool v);
  static Term from_field_date(Field field, DateTime v);
  static Term from_field_ip_addr(Field field, const IpAddr& v);
  static Term from_field_facet(Field field, const Facet& v);
  static Term from_field_bytes(Field field, ByteSpan v);
  // Wraps whole term bytes, e.g. a key read back from a segment.
  // REQUIRES: bytes.size() >= kTermHeaderLen.
  static Term from_serialized(Bytes bytes);

  Field field() const;
  // The type of the code byte. A code byte that is no type code is a programming error
  // and stops the program with "The term has an invalid type code".
  Type value_type() const;
  // The bytes after the 5-byte header; the key of the per-field term dictionary.
  // Valid until the term is changed.
  ByteSpan serialized_value_bytes() const { return ByteSpan(bytes_).subspan(kTermHeaderLen); }
  // All bytes of the term, header included. Valid until the term is changed.
  ByteSpan serialized_term() const { return bytes_; }
  bool is_empty() const { return bytes_.size() == kTermHeaderLen; }

  // The value read back, or nothing when the term is of another type or malformed.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;
  std::optional<DateTime> as_date() const;
  std::optional<std::string_view> as_str() const;

  // Reuse of one buffer: each setter truncates to the header and appends the value;
  // the field and type code stay as they are.
  void set_u64(uint64_t v);
  void set_i64(int64_t v);
  void set_f64(double v);
  void set_bool(bool v);
  void set_date(DateTime v);
  void set_text(std::string_view text);
  void set_bytes(ByteSpan v);
  // Keeps the header and the first `len` value bytes.
  void truncate_value_bytes(size_t len);
  void append_bytes(ByteSpan v);

  friend auto operator<=>(const Term&, const Term&) = default;
  friend bool operator==(const Term&, const Term&) = default;

 private:
  explicit Term(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::optional<uint64_t> fixed_u64(Type expected) const;

  Bytes bytes_;
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::Term> {
  size_t operator()(const vorlane::Term& t) const noexcept {
    return std::hash<std::string_view>{}(vorlane::as_string_view(t.serialized_term()));
  }
};
