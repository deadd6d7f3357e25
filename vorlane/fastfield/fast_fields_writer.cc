/*
 * Turns the fast values of documents into typed columns and writes them as one body. The schema is
 * first resolved into a table indexed by field id, with the name, column and date precision of
 * each fast field. Adding a document looks its values up in that table and passes them as 64-bit
 * integers to the shared columnar writer. Serializing hands over the document count too, so it
 * comes after the last document.
 */
#include "vorlane/fastfield/fast_fields_writer.h"

#include "vorlane/schema/monotonic_mapping.h"

namespace vorlane {

std::optional<ColumnType> fast_column_type(Type type) {
  switch (type) {
    case Type::kU64:
      return ColumnType::kU64;
    case Type::kI64:
      return ColumnType::kI64;
    case Type::kF64:
      return ColumnType::kF64;
    case Type::kBool:
      return ColumnType::kBool;
    case Type::kDate:
      return ColumnType::kDateTime;
    case Type::kStr:
    case Type::kFacet:
    case Type::kBytes:
    case Type::kJson:
    case Type::kIpAddr:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, ColumnType>> fast_field_columns(const Schema& schema) {
  std::vector<std::pair<std::string, ColumnType>> columns;
  for (const auto& [field, entry] : schema.fields()) {
    const std::optional<ColumnType> type = fast_column_type(entry->field_type().value_type());
    if (entry->is_fast() && type) columns.emplace_back(entry->name(), *type);
  }
  return columns;
}

FastFieldsWriter FastFieldsWriter::from_schema_and_tokenizer_manager(
    const Schema& schema, const TokenizerManager& /*tokenizers*/) {
  return from_schema(schema);
}

FastFieldsWriter FastFieldsWriter::from_schema(const Schema& schema) {
  FastFieldsWriter writer;
  // Sized for the whole schema so that a field id is a direct index; the slots of other fields
  // keep fast == false and add_document skips them.
  writer.fields_.resize(schema.num_fields());
  for (const auto& [field, entry] : schema.fields()) {
    FieldInfo& info = writer.fields_[field.field_id()];
    info.fast = entry->is_fast();
    if (!info.fast) continue;
    info.name = entry->name();
    info.column_type = fast_column_type(entry->field_type().value_type());
    if (info.column_type) {
      info.column = writer.columnar_.record_column_type(info.name, *info.column_type);
    }
    if (const DateOptions* options = entry->field_type().date_options()) {
      info.precision = options->precision;
    }
  }
  return writer;
}

void FastFieldsWriter::add_document(const VorlaneDocument& doc) {
  // The id advances even when the document has no fast value, which keeps column rows aligned with
  // the segment's document ids.
  const DocId doc_id = num_docs_++;
  for (const FieldValue& pair : doc) {
    if (pair.field.field_id() >= fields_.size()) continue;
    const FieldInfo& info = fields_[pair.field.field_id()];
    if (info.fast) record(doc_id, info, pair.value);
  }
}

void FastFieldsWriter::record(DocId doc, const FieldInfo& info, const OwnedValue& value) {
  ColumnType type;
  uint64_t mapped;
  if (const uint64_t* v = value.as_u64()) {
    type = ColumnType::kU64;
    mapped = *v;
  } else if (const int64_t* i = value.as_i64()) {
    type = ColumnType::kI64;
    mapped = i64_to_u64(*i);
  } else if (const double* f = value.as_f64()) {
    type = ColumnType::kF64;
    mapped = f64_to_u64(*f);
  } else if (const bool* b = value.as_bool()) {
    type = ColumnType::kBool;
    mapped = bool_to_u64(*b);
  } else if (const DateTime* d = value.as_date()) {
    type = ColumnType::kDateTime;
    // Only a date field has a precision; a date stored in a field of another type keeps its full
    // value.
    const DateTime truncated = info.precision ? d->truncate(*info.precision) : *d;
    mapped = i64_to_u64(truncated.into_timestamp_nanos());
  } else {
    return;  // strings, bytes, facets, objects: no column kept
  }
  // A field without a column type compares unequal to any value type. A value whose type differs
  // from the field's, such as an i64 in a u64 field, is therefore recorded by name under its own
  // type.
  if (info.column_type == type) {
    columnar_.record(info.column, doc, mapped);
  } else {
    columnar_.record_numerical(doc, info.name, type, mapped);
  }
}

Result<void> FastFieldsWriter::serialize(Write& out, std::span<const DocId> new_to_old) const {
  return columnar_.serialize(num_docs_, new_to_old, out);
}

}  // namespace vorlane
