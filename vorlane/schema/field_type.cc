/*
 * Translates field types to and from their code byte and JSON tag, and answers questions about a
 * field from its options. The lookups back from a byte or tag scan kAllTypes, so a type missing
 * from that array is never found. The queries on FieldType probe the options variant one kind at a
 * time, and FieldEntry adds a checked name.
 */
#include "vorlane/schema/field_type.h"

#include "vorlane/core/result.h"
#include "vorlane/schema/field.h"

namespace vorlane {

// 117 ('u') gives kU64, while 'x' matches no enumerator and gives nothing.
std::optional<Type> type_from_code(uint8_t code) {
  for (Type t : kAllTypes) {
    if (uint8_t(t) == code) return t;
  }
  return std::nullopt;
}

// type_from_json_tag compares against these strings, so changing one makes schemas written with
// the old tag unreadable.
std::string_view type_json_tag(Type type) {
  switch (type) {
    case Type::kStr:
      return "text";
    case Type::kU64:
      return "u64";
    case Type::kI64:
      return "i64";
    case Type::kF64:
      return "f64";
    case Type::kBool:
      return "bool";
    case Type::kDate:
      return "date";
    case Type::kFacet:
      return "facet";
    case Type::kBytes:
      return "bytes";
    case Type::kJson:
      return "json_object";
    case Type::kIpAddr:
      return "ip_addr";
  }
  // Reached only for a value that is no enumerator, such as an unchecked cast.
  return "text";
}

// The match is exact and case-sensitive: "u64" is found, "U64" is not.
std::optional<Type> type_from_json_tag(std::string_view tag) {
  for (Type t : kAllTypes) {
    if (type_json_tag(t) == tag) return t;
  }
  return std::nullopt;
}

std::string_view type_name(Type type) {
  switch (type) {
    case Type::kStr:
      return "Str";
    case Type::kU64:
      return "U64";
    case Type::kI64:
      return "I64";
    case Type::kF64:
      return "F64";
    case Type::kBool:
      return "Bool";
    case Type::kDate:
      return "Date";
    case Type::kFacet:
      return "Facet";
    case Type::kBytes:
      return "Bytes";
    case Type::kJson:
      return "Json";
    case Type::kIpAddr:
      return "IpAddr";
  }
  return "Str";
}

bool FieldType::is_indexed() const {
  if (const auto* t = text_options()) return t->indexing.has_value();
  if (const auto* n = numeric_options()) return n->indexed;
  if (const auto* d = date_options()) return d->indexed;
  if (facet_options() != nullptr) return true;
  if (const auto* b = bytes_options()) return b->indexed;
  if (const auto* j = json_object_options()) return j->indexing.has_value();
  // The six other kinds are ruled out above, so this pointer is not null. A new option kind must
  // be tested before this line.
  return ip_addr_options()->indexed;
}

bool FieldType::has_fieldnorms() const {
  // Field norms count only together with indexing: indexed = false with fieldnorms = true yields
  // false in the kinds below.
  if (const auto* t = text_options()) return t->indexing && t->indexing->fieldnorms;
  if (const auto* n = numeric_options()) return n->indexed && n->fieldnorms;
  if (const auto* d = date_options()) return d->indexed && d->fieldnorms;
  if (const auto* b = bytes_options()) return b->indexed && b->fieldnorms;
  if (const auto* ip = ip_addr_options()) return ip->indexed && ip->fieldnorms;
  return false;  // facet, JSON
}

std::optional<IndexRecordOption> FieldType::index_record_option() const {
  if (const auto* t = text_options()) {
    if (!t->indexing) return std::nullopt;
    return t->indexing->record;
  }
  if (const auto* j = json_object_options()) {
    if (!j->indexing) return std::nullopt;
    return j->indexing->record;
  }
  // Facets pass this test unconditionally and so report kBasic.
  if (!is_indexed()) return std::nullopt;
  return IndexRecordOption::kBasic;
}

bool FieldType::is_fast() const {
  if (const auto* t = text_options()) return t->fast.enabled;
  if (const auto* n = numeric_options()) return n->fast;
  if (const auto* d = date_options()) return d->fast;
  if (facet_options() != nullptr) return false;
  if (const auto* b = bytes_options()) return b->fast;
  if (const auto* j = json_object_options()) return j->fast.enabled;
  return ip_addr_options()->fast;
}

bool FieldType::is_stored() const {
  // The lambda is compiled for every option kind, so each needs a `stored` member.
  return std::visit([](const auto& o) { return o.stored; }, options_);
}

FieldEntry::FieldEntry(std::string name, FieldType type)
    : name_(std::move(name)), type_(std::move(type)) {
  // Tests the member, because the parameter `name` has already been moved from.
  if (!is_valid_field_name(name_)) {
    VL_PANIC("assertion failed: is_valid_field_name(&field_name)");
  }
}

}  // namespace vorlane
