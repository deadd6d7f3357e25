/*
 * Buffers one id byte per document for each field with norms, then writes the buffers as sections.
 * Documents must arrive in increasing order within a field, and the buffers must be padded to the
 * segment's size before serializing, because they are written as they stand.
 */
#include "vorlane/fieldnorm/fieldnorms_writer.h"

#include "vorlane/fieldnorm/fieldnorm_format.h"

namespace vorlane {
namespace {

constexpr size_t kInitialCapacity = 1000;

}  // namespace

Result<void> FieldNormsSerializer::serialize_field(Field field, ByteSpan fieldnorm_ids) {
  return composite_.for_field(field).write(fieldnorm_ids);
}

FieldNormsWriter FieldNormsWriter::for_schema(const Schema& schema) {
  FieldNormsWriter writer;
  writer.buffers_.resize(schema.num_fields());
  for (const auto& [field, entry] : schema.fields()) {
    if (entry->has_fieldnorms()) {
      // An engaged buffer, even an empty one, marks a field that keeps norms; the other fields
      // stay nullopt.
      writer.buffers_[field.field_id()].emplace().reserve(kInitialCapacity);
    }
  }
  return writer;
}

void FieldNormsWriter::record(DocId doc, Field field, uint32_t fieldnorm) {
  if (field.field_id() >= buffers_.size() || !buffers_[field.field_id()]) return;
  Bytes& ids = *buffers_[field.field_id()];
  if (doc < ids.size()) VL_PANIC("Cannot register a given fieldnorm twice");
  // The check above means this can only grow the buffer. With two ids held, recording document 5
  // adds zeros for 2, 3 and 4, then puts the new id at position 5.
  ids.resize(doc, 0);
  ids.push_back(fieldnorm_to_id(fieldnorm));
}

void FieldNormsWriter::fill_up_to_max_doc(DocId max_doc) {
  for (std::optional<Bytes>& ids : buffers_) {
    if (ids && ids->size() < max_doc) ids->resize(max_doc, 0);
  }
}

std::optional<ByteSpan> FieldNormsWriter::ids(Field field) const {
  if (field.field_id() >= buffers_.size() || !buffers_[field.field_id()]) return std::nullopt;
  return ByteSpan(*buffers_[field.field_id()]);
}

uint64_t FieldNormsWriter::mem_usage() const {
  uint64_t total = 0;
  for (const std::optional<Bytes>& ids : buffers_) {
    if (ids) total += ids->capacity();
  }
  return total;
}

Result<void> FieldNormsWriter::serialize(FieldNormsSerializer& serializer) const {
  for (uint32_t f = 0; f < buffers_.size(); ++f) {
    if (buffers_[f]) VL_TRY(serializer.serialize_field(Field(f), *buffers_[f]));
  }
  return {};
}

}  // namespace vorlane
