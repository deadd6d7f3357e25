#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "vorlane/columnar/column_type.h"
#include "vorlane/core/write.h"
#include "vorlane/sstable/sstable_writer.h"

namespace vorlane::detail {

// Appends one column (cardinality, index payload, values, index length) for a segment
// of `num_docs` documents. `value_docs[i]` is the document of `values[i]`; documents
// are non-decreasing and below num_docs. The cardinality follows from them: Multivalued
// when a document repeats, Full when every document has exactly one value, else
// Optional.
Result<void> serialize_column(std::span<const DocId> value_docs, std::span<const uint64_t> values,
                              uint32_t num_docs, Bytes& out);

// Writes a columnar body: columns in key order, then the dictionary and the trailer.
// Not thread-safe.
class ColumnarSerializer {
 public:
  explicit ColumnarSerializer(Write& out) : out_(out) {}

  // REQUIRES: keys increasing.
  Result<void> add_column(std::string_view key, ByteSpan column);
  Result<void> finish(uint32_t num_docs);

 private:
  Write& out_;
  uint64_t offset_ = 0;
  sstable::SSTableWriter dictionary_;
};

}  // namespace vorlane::detail
