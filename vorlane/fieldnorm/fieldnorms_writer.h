#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/schema.h"

namespace vorlane {

// Writes the sections of a ".fieldnorm" file (fieldnorm_format.h). Not thread-safe.
class FieldNormsSerializer {
 public:
  explicit FieldNormsSerializer(WritePtr out) : composite_(std::move(out)) {}

  // REQUIRES: each field at most once.
  Result<void> serialize_field(Field field, ByteSpan fieldnorm_ids);
  // Writes the section index and terminates the file.
  Result<void> close() { return composite_.close(); }

 private:
  CompositeWrite composite_;
};

// Collects one field-norm id per document for every field of a segment that keeps field
// norms. Not thread-safe.
class FieldNormsWriter {
 public:
  // A buffer for every field of `schema` that has field norms.
  static FieldNormsWriter for_schema(const Schema& schema);

  // Records the token count of `field` in `doc`; documents skipped in between get id 0.
  // Fields outside the schema or without field norms are ignored. Recording a document
  // twice for a field stops the program ("Cannot register a given fieldnorm twice").
  void record(DocId doc, Field field, uint32_t fieldnorm);
  // Pads every buffer with id 0 up to `max_doc` documents.
  void fill_up_to_max_doc(DocId max_doc);

  // The ids recorded for `field`, or nothing when the field keeps no field norms.
  // The span is valid until the next record or fill.
  std::optional<ByteSpan> ids(Field field) const;
  uint64_t mem_usage() const;
  // Writes one section per field with field norms, in field order.
  Result<void> serialize(FieldNormsSerializer& serializer) const;

 private:
  std::vector<std::optional<Bytes>> buffers_;  // by field id
};

}  // namespace vorlane
