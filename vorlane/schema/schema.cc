/*
 * Builds a schema by appending entries and then freezing them into a shared body. The typed add
 * methods wrap their options in a FieldEntry and go through add_field to try_add_field, which
 * keeps the entry list and the name map in step. A field's id is its index in the entry list, and
 * the lookups in Schema rely on that.
 */
#include "vorlane/schema/schema.h"

namespace vorlane {

Field SchemaBuilder::add_text_field(std::string name, TextOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::text(std::move(options))));
}

Field SchemaBuilder::add_u64_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::u64(options)));
}

Field SchemaBuilder::add_i64_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::i64(options)));
}

Field SchemaBuilder::add_f64_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::f64(options)));
}

Field SchemaBuilder::add_bool_field(std::string name, NumericOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::boolean(options)));
}

Field SchemaBuilder::add_date_field(std::string name, DateOptions options) {
  return add_field(FieldEntry(std::move(name), FieldType::date(options)));
}

Field SchemaBuilder::add_field(FieldEntry entry) {
  // Copied first, because the entry is moved away before the panic message may need its name.
  const std::string name = entry.name();
  const std::optional<Field> field = try_add_field(std::move(entry));
  if (!field) {
    VL_PANIC("Field already exists in schema " + name);
  }
  return *field;
}

std::optional<Field> SchemaBuilder::try_add_field(FieldEntry entry) {
  // The id is the index the entry is about to get: with two entries present, the new one becomes
  // Field(2).
  const Field field(uint32_t(entries_.size()));
  // emplace leaves the map alone when the name exists, and the entry list is touched only after it
  // succeeds, so a duplicate changes neither.
  if (!by_name_.emplace(entry.name(), field).second) {
    return std::nullopt;
  }
  entries_.push_back(std::move(entry));
  return field;
}

// Moves both containers out of the builder, hence the rvalue qualifier: call it as
// std::move(builder).build() and do not go on adding to that builder.
Schema SchemaBuilder::build() && {
  auto body = std::make_shared<Schema::Body>();
  body->entries = std::move(entries_);
  body->by_name = std::move(by_name_);
  return Schema(std::move(body));
}

Schema::Schema() : body_(std::make_shared<const Body>()) {}

Result<Field> Schema::get_field(std::string_view name) const {
  if (const std::optional<Field> field = find_field(name)) {
    return *field;
  }
  return Error::field_not_found(std::string(name));
}

std::optional<Field> Schema::find_field(std::string_view name) const {
  // The map is keyed by std::string without a transparent hash, so each lookup builds a temporary
  // string.
  const auto it = body_->by_name.find(std::string(name));
  if (it == body_->by_name.end()) return std::nullopt;
  return it->second;
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  VL_CHECK(field.field_id() < body_->entries.size(),
           "field " + std::to_string(field.field_id()) + " is not in the schema");
  return body_->entries[field.field_id()];
}

// The entry pointers point into the shared body and stay valid while some copy of this schema
// exists.
std::vector<std::pair<Field, const FieldEntry*>> Schema::fields() const {
  std::vector<std::pair<Field, const FieldEntry*>> out;
  out.reserve(body_->entries.size());
  for (size_t i = 0; i < body_->entries.size(); ++i) {
    out.emplace_back(Field(uint32_t(i)), &body_->entries[i]);
  }
  return out;
}

bool operator==(const Schema& a, const Schema& b) {
  // Copies sharing a body compare equal without a walk over the entries. The name map is left out
  // because it follows from the entries.
  return a.body_ == b.body_ || a.body_->entries == b.body_->entries;
}

}  // namespace vorlane
