#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorlane/core/result.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/field_type.h"

namespace vorlane {

class Schema;

// Collects field entries in order and builds the immutable Schema. Not thread-safe.
class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // Each add returns the new field: the number of entries before it.
  // Adding a name that is already present stops the program with
  // "Field already exists in schema " + name; an invalid name stops it as FieldEntry does.
  Field add_text_field(std::string name, TextOptions options);
  Field add_u64_field(std::string name, NumericOptions options);
  Field add_i64_field(std::string name, NumericOptions options);
  Field add_f64_field(std::string name, NumericOptions options);
  Field add_bool_field(std::string name, NumericOptions options);
  Field add_date_field(std::string name, DateOptions options);
  Field add_field(FieldEntry entry);

  // The entry if the name is free, else nothing (the builder is unchanged). For input
  // that is not under the program's control (a stored schema).
  std::optional<Field> try_add_field(FieldEntry entry);

  Schema build() &&;

 private:
  std::vector<FieldEntry> entries_;
  std::unordered_map<std::string, Field> by_name_;
};

// The ordered field entries of an index and a name lookup. Immutable; copies share one
// reference-counted body, so passing a Schema by value is cheap. Thread-safe.
class Schema {
 public:
  // An empty schema (no fields).
  Schema();

  size_t num_fields() const { return body_->entries.size(); }

  // The field named `name`, or the kFieldNotFound error "The field does not exist: 'name'".
  Result<Field> get_field(std::string_view name) const;
  // Exact-name lookup without an error value (used by the query parser).
  std::optional<Field> find_field(std::string_view name) const;

  // REQUIRES: field.field_id() < num_fields(). The reference lives as long as any copy
  // of this schema.
  const FieldEntry& get_field_entry(Field field) const;
  const std::string& get_field_name(Field field) const { return get_field_entry(field).name(); }

  // All entries in field order; entry i belongs to Field(i).
  std::span<const FieldEntry> field_entries() const { return body_->entries; }
  // (field, entry) pairs in field order.
  std::vector<std::pair<Field, const FieldEntry*>> fields() const;

  // Equal when the entry lists are equal (names, order, types and options).
  friend bool operator==(const Schema& a, const Schema& b);

 private:
  friend class SchemaBuilder;
  struct Body {
    std::vector<FieldEntry> entries;
    std::unordered_map<std::string, Field> by_name;
  };
  explicit Schema(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

  std::shared_ptr<const Body> body_;
};

}  // namespace vorlane
