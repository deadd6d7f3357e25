/*
 * Builds and reads index terms, each one byte string made of a 5-byte header and a value. The
 * from_field_ factories first make the bare header and then call a setter, and the numeric, bool
 * and date setters all end in set_u64, so those values take exactly 8 bytes. The readers go the
 * other way: they check the type code, and for fixed-width values the length, before decoding.
 * Setters leave the header alone, so one term can be refilled with many values of the same field
 * and type.
 */
#include "vorlane/schema/term.h"

#include "vorlane/schema/monotonic_mapping.h"

namespace vorlane {
namespace {

// Drops the part below a second, so dates within the same second give the same term: 1,999,999,999
// ns is stored as 1,000,000,000. as_date() therefore returns the truncated time, not the one
// passed in.
uint64_t date_term_value(DateTime v) {
  return i64_to_u64(v.truncate(DateTimePrecision::kSeconds).into_timestamp_nanos());
}

}  // namespace

// Writes the field id high byte first so that byte order equals id order: field 258 gives 00 00 01
// 02, then the type code. The 8 extra reserved bytes let a fixed-width setter append without
// reallocating.
Term Term::with_type_and_field(Type type, Field field) {
  Bytes bytes;
  bytes.reserve(kTermHeaderLen + 8);
  const uint32_t id = field.field_id();
  bytes.push_back(uint8_t(id >> 24));
  bytes.push_back(uint8_t(id >> 16));
  bytes.push_back(uint8_t(id >> 8));
  bytes.push_back(uint8_t(id));
  bytes.push_back(uint8_t(type));
  return Term(std::move(bytes));
}

Term Term::from_field_text(Field field, std::string_view text) {
  Term t = with_type_and_field(Type::kStr, field);
  t.set_text(text);
  return t;
}

Term Term::from_field_u64(Field field, uint64_t v) {
  Term t = with_type_and_field(Type::kU64, field);
  t.set_u64(v);
  return t;
}

Term Term::from_field_i64(Field field, int64_t v) {
  Term t = with_type_and_field(Type::kI64, field);
  t.set_i64(v);
  return t;
}

Term Term::from_field_f64(Field field, double v) {
  Term t = with_type_and_field(Type::kF64, field);
  t.set_f64(v);
  return t;
}

Term Term::from_field_bool(Field field, bool v) {
  Term t = with_type_and_field(Type::kBool, field);
  t.set_bool(v);
  return t;
}

Term Term::from_field_date(Field field, DateTime v) {
  Term t = with_type_and_field(Type::kDate, field);
  t.set_date(v);
  return t;
}

Term Term::from_field_ip_addr(Field field, const IpAddr& v) {
  Term t = with_type_and_field(Type::kIpAddr, field);
  t.set_bytes(v.octets);
  return t;
}

Term Term::from_field_facet(Field field, const Facet& v) {
  Term t = with_type_and_field(Type::kFacet, field);
  t.set_bytes(as_bytes(v.encoded));
  return t;
}

Term Term::from_field_bytes(Field field, ByteSpan v) {
  Term t = with_type_and_field(Type::kBytes, field);
  t.set_bytes(v);
  return t;
}

// The length check protects field() and value_type(), which index the header bytes directly. The
// type code is not examined until value_type() is called.
Term Term::from_serialized(Bytes bytes) {
  VL_CHECK(bytes.size() >= kTermHeaderLen, "a term has at least its 5 header bytes");
  return Term(std::move(bytes));
}

Field Term::field() const {
  return Field(uint32_t(bytes_[0]) << 24 | uint32_t(bytes_[1]) << 16 | uint32_t(bytes_[2]) << 8 |
               uint32_t(bytes_[3]));
}

Type Term::value_type() const {
  const std::optional<Type> type = type_from_code(bytes_[4]);
  if (!type) VL_PANIC("The term has an invalid type code");
  return *type;
}

// Requires the exact size of 13 bytes as well as the type, so an empty term gives nothing instead
// of a read past the end.
std::optional<uint64_t> Term::fixed_u64(Type expected) const {
  if (bytes_[4] != uint8_t(expected) || bytes_.size() != kTermHeaderLen + 8) {
    return std::nullopt;
  }
  return decode_u64_be(bytes_.data() + kTermHeaderLen);
}

std::optional<uint64_t> Term::as_u64() const {
  return fixed_u64(Type::kU64);
}

std::optional<int64_t> Term::as_i64() const {
  const auto v = fixed_u64(Type::kI64);
  if (!v) return std::nullopt;
  return u64_to_i64(*v);
}

std::optional<double> Term::as_f64() const {
  const auto v = fixed_u64(Type::kF64);
  if (!v) return std::nullopt;
  return u64_to_f64(*v);
}

std::optional<bool> Term::as_bool() const {
  const auto v = fixed_u64(Type::kBool);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<DateTime> Term::as_date() const {
  const auto v = fixed_u64(Type::kDate);
  if (!v) return std::nullopt;
  return DateTime::from_timestamp_nanos(u64_to_i64(*v));
}

// Text may have any length, so only the type is checked; an empty term gives an empty view, not
// nullopt. The view points into this term's buffer.
std::optional<std::string_view> Term::as_str() const {
  if (bytes_[4] != uint8_t(Type::kStr)) return std::nullopt;
  return as_string_view(serialized_value_bytes());
}

void Term::set_u64(uint64_t v) {
  truncate_value_bytes(0);
  put_u64_be(bytes_, v);
}

void Term::set_i64(int64_t v) {
  set_u64(i64_to_u64(v));
}

void Term::set_f64(double v) {
  set_u64(f64_to_u64(v));
}

void Term::set_bool(bool v) {
  set_u64(bool_to_u64(v));
}

void Term::set_date(DateTime v) {
  set_u64(date_term_value(v));
}

void Term::set_text(std::string_view text) {
  set_bytes(as_bytes(text));
}

void Term::set_bytes(ByteSpan v) {
  truncate_value_bytes(0);
  append_bytes(v);
}

// Only ever shrinks. Without the test, a `len` beyond the current value would make resize() pad
// the term with zero bytes.
void Term::truncate_value_bytes(size_t len) {
  if (kTermHeaderLen + len < bytes_.size()) bytes_.resize(kTermHeaderLen + len);
}

void Term::append_bytes(ByteSpan v) {
  put_bytes(bytes_, v);
}

}  // namespace vorlane
