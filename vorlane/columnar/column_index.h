#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vorlane/columnar/column_type.h"
#include "vorlane/columnar/column_values.h"
#include "vorlane/columnar/optional_index.h"
#include "vorlane/core/bytes.h"

namespace vorlane {

// Which value indexes belong to which document of a column:
// Empty (no values at all), Full (value index = document), Optional (the rank of the
// document among those with a value) or Multivalued (a start offset per document).
// Cheap to copy; immutable; thread-safe.
class ColumnIndex {
 public:
  enum class Kind : uint8_t { kEmpty, kFull, kOptional, kMultivalued };

  // An index under which no document has a value.
  ColumnIndex() = default;
  static ColumnIndex full(uint32_t num_docs);
  static ColumnIndex optional(std::shared_ptr<const OptionalIndex> index);
  // `start_offsets` has num_docs + 1 non-decreasing values; the last is the number of
  // values (checked by open()).
  static ColumnIndex multivalued(ColumnValues start_offsets);

  // Parses the cardinality payload of a column of `num_docs` documents and `num_vals`
  // values. Fails with kDataCorrupted when the payload does not agree with them.
  static Result<ColumnIndex> open(Cardinality cardinality, OwnedBytes payload, uint32_t num_docs,
                                  RowId num_vals);

  Kind kind() const { return kind_; }
  // The cardinality written for this index (Empty reads as Optional).
  Cardinality cardinality() const;

  // The value indexes [start, end) of `doc`; empty when it has none or is out of range.
  RowRange value_row_ids(DocId doc) const {
    switch (kind_) {
      case Kind::kEmpty:
        return {};
      case Kind::kFull:
        return doc < num_docs_ ? RowRange{doc, doc + 1} : RowRange{};
      case Kind::kOptional: {
        const std::optional<RowId> rank = optional_->rank_if_exists(doc);
        return rank ? RowRange{*rank, *rank + 1} : RowRange{};
      }
      case Kind::kMultivalued:
        return doc < num_docs_
                   ? RowRange{RowId(starts_.get_val(doc)), RowId(starts_.get_val(doc + 1))}
                   : RowRange{};
    }
    return {};
  }

  // The value indexes of the documents [begin, end), which are contiguous whatever the
  // cardinality.
  RowRange row_range_for_docs(DocId begin, DocId end) const;
  // Appends the document of each value index. REQUIRES: rows increasing and valid.
  void docs_for_rows(std::span<const RowId> rows, std::vector<DocId>& out) const;

  // Documents the index covers (0 for Empty).
  uint32_t num_docs() const { return num_docs_; }
  const OptionalIndex* optional_index() const { return optional_.get(); }

 private:
  Kind kind_ = Kind::kEmpty;
  uint32_t num_docs_ = 0;
  std::shared_ptr<const OptionalIndex> optional_;
  ColumnValues starts_;  // Multivalued only
};

// Writes the cardinality payload of a column (the bytes after the cardinality code).
// Optional: the documents with a value; Multivalued: the start offsets (num_docs + 1).
void serialize_optional_index(std::span<const DocId> docs, uint32_t num_docs, Bytes& out);
Result<void> serialize_multivalued_index(std::span<const uint64_t> start_offsets, Bytes& out);

}  // namespace vorlane
