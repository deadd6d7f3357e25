#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vorlane/schema/field_options.h"

namespace vorlane {

// The value type of a field. The enumerator values are the type codes that follow the
// field in every term: written to disk, never renumber. The declaration order is the
// order of the variants.
enum class Type : uint8_t {
  kStr = 's',
  kU64 = 'u',
  kI64 = 'i',
  kF64 = 'f',
  kBool = 'o',
  kDate = 'd',
  kFacet = 'h',
  kBytes = 'b',
  kJson = 'j',
  kIpAddr = 'p',
};

inline constexpr Type kAllTypes[] = {Type::kStr,  Type::kU64,   Type::kI64,   Type::kF64,
                                     Type::kBool, Type::kDate,  Type::kFacet, Type::kBytes,
                                     Type::kJson, Type::kIpAddr};

// The type of a term's code byte; nothing for a byte that is no type code.
std::optional<Type> type_from_code(uint8_t code);
// The "type" tag of the schema JSON: "text", "u64", ..., "json_object", "ip_addr".
std::string_view type_json_tag(Type type);
std::optional<Type> type_from_json_tag(std::string_view tag);
// The name used in indexing errors: "Str", "U64", "I64", "F64", "Bool", "Date", "Facet",
// "Bytes", "Json", "IpAddr".
std::string_view type_name(Type type);

// A field's type together with its options. Numeric types (u64, i64, f64, bool) share
// NumericOptions. Immutable; cheap to copy.
class FieldType {
 public:
  static FieldType text(TextOptions o) { return FieldType(Type::kStr, std::move(o)); }
  static FieldType u64(NumericOptions o) { return FieldType(Type::kU64, o); }
  static FieldType i64(NumericOptions o) { return FieldType(Type::kI64, o); }
  static FieldType f64(NumericOptions o) { return FieldType(Type::kF64, o); }
  static FieldType boolean(NumericOptions o) { return FieldType(Type::kBool, o); }
  static FieldType date(DateOptions o) { return FieldType(Type::kDate, o); }
  static FieldType facet(FacetOptions o) { return FieldType(Type::kFacet, o); }
  static FieldType bytes(BytesOptions o) { return FieldType(Type::kBytes, o); }
  static FieldType json_object(JsonObjectOptions o) { return FieldType(Type::kJson, std::move(o)); }
  static FieldType ip_addr(IpAddrOptions o) { return FieldType(Type::kIpAddr, o); }

  Type value_type() const { return type_; }
  bool is_numeric() const {
    return type_ == Type::kU64 || type_ == Type::kI64 || type_ == Type::kF64 ||
           type_ == Type::kBool;
  }

  // The options of the matching kind, or nullptr for a field of another type.
  // The pointer lives as long as this FieldType.
  const TextOptions* text_options() const { return std::get_if<TextOptions>(&options_); }
  const NumericOptions* numeric_options() const { return std::get_if<NumericOptions>(&options_); }
  const DateOptions* date_options() const { return std::get_if<DateOptions>(&options_); }
  const FacetOptions* facet_options() const { return std::get_if<FacetOptions>(&options_); }
  const BytesOptions* bytes_options() const { return std::get_if<BytesOptions>(&options_); }
  const JsonObjectOptions* json_object_options() const {
    return std::get_if<JsonObjectOptions>(&options_);
  }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<IpAddrOptions>(&options_); }

  // Text and JSON: indexing present; facet: always; others: their `indexed` flag.
  bool is_indexed() const;
  // Text: indexing present with field norms; numeric, date, bytes, IP: indexed and
  // fieldnorms; facet and JSON: never.
  bool has_fieldnorms() const;
  // Nothing when not indexed. Text and JSON: their record; all others: basic.
  std::optional<IndexRecordOption> index_record_option() const;
  // Text and JSON: fast enabled (with or without tokenizer); others: their `fast` flag.
  bool is_fast() const;
  bool is_stored() const;

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;
  FieldType(Type type, Options options) : type_(type), options_(std::move(options)) {}

  Type type_;
  Options options_;
};

// A named field of a schema.
class FieldEntry {
 public:
  // Stops the program with "assertion failed: is_valid_field_name(&field_name)" when
  // `name` is not a valid field name (see is_valid_field_name).
  FieldEntry(std::string name, FieldType type);

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return type_; }

  bool is_indexed() const { return type_.is_indexed(); }
  bool has_fieldnorms() const { return type_.has_fieldnorms(); }
  std::optional<IndexRecordOption> index_record_option() const {
    return type_.index_record_option();
  }
  bool is_fast() const { return type_.is_fast(); }
  bool is_stored() const { return type_.is_stored(); }

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;

 private:
  std::string name_;
  FieldType type_;
};

}  // namespace vorlane
