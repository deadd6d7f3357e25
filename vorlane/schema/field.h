#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vorlane {

// A field of a schema: the position of its entry, counted from 0 in the order the
// fields were added. Every per-field structure of the engine is indexed by it.
class Field {
 public:
  constexpr Field() = default;
  constexpr explicit Field(uint32_t field_id) : id_(field_id) {}

  constexpr uint32_t field_id() const { return id_; }

  friend constexpr auto operator<=>(Field, Field) = default;

 private:
  uint32_t id_ = 0;
};

// A field name is valid when it is non-empty and does not begin with '-' (the query
// language reads a leading '-' as negation).
constexpr bool is_valid_field_name(std::string_view name) {
  return !name.empty() && name.front() != '-';
}

}  // namespace vorlane

template <>
struct std::hash<vorlane::Field> {
  size_t operator()(vorlane::Field f) const noexcept { return std::hash<uint32_t>{}(f.field_id()); }
};
