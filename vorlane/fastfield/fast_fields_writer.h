#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorlane/columnar/column_type.h"
#include "vorlane/columnar/columnar_writer.h"
#include "vorlane/core/write.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/document.h"
#include "vorlane/schema/schema.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

namespace vorlane {

// The column type of a fast field of `type`, or nothing for a type without a numeric
// column (text, facet, bytes, JSON, IP address).
std::optional<ColumnType> fast_column_type(Type type);

// The (field name, column type) of every fast numeric or date field of `schema`, in
// field order: the columns every segment of the index has.
std::vector<std::pair<std::string, ColumnType>> fast_field_columns(const Schema& schema);

// Collects the fast-field values of a segment's documents and writes its ".fast" file.
// Numbers, bools and dates are recorded under the field's name in the column of the
// value's own type; dates are first truncated to the field's precision. Fast text,
// bytes and IP address values are not kept. Not thread-safe.
class FastFieldsWriter {
 public:
  // Creates the column of every fast numeric or date field with the field's type, so
  // each segment has them even when no document fills them. The tokenizers would
  // normalise fast text fields, which this writer does not keep.
  static FastFieldsWriter from_schema_and_tokenizer_manager(const Schema& schema,
                                                            const TokenizerManager& tokenizers);
  static FastFieldsWriter from_schema(const Schema& schema);

  // Records the fast values of the next document (its id is the number of documents
  // added before it).
  void add_document(const VorlaneDocument& doc);
  DocId num_docs() const { return num_docs_; }
  // Bytes held by the recorded values.
  uint64_t mem_usage() const { return columnar_.mem_usage(); }

  // Writes the ".fast" body for the documents added so far. `new_to_old` is empty (ids
  // unchanged) or gives, for each new document id, the id it was added as.
  Result<void> serialize(Write& out, std::span<const DocId> new_to_old = {}) const;

 private:
  struct FieldInfo {
    bool fast = false;
    std::string name;
    std::optional<ColumnType> column_type;  // of the field's own type
    ColumnarWriter::ColumnId column = 0;    // valid when column_type is set
    std::optional<DateTimePrecision> precision;
  };

  void record(DocId doc, const FieldInfo& info, const OwnedValue& value);

  std::vector<FieldInfo> fields_;  // by field id
  ColumnarWriter columnar_;
  DocId num_docs_ = 0;
};

}  // namespace vorlane
