#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/columnar/column_type.h"
#include "vorlane/core/write.h"

namespace vorlane {

// Collects the numeric column values of one segment in memory and writes its ".fast"
// body (columnar_format.h). Every (name, type) pair is its own column. Each column
// keeps a log of (document, value) in arrival order; its cardinality is decided when
// it is written. Not thread-safe.
class ColumnarWriter {
 public:
  using ColumnId = uint32_t;

  // The column of (name, type), created empty if new. An empty column is written as an
  // Optional column without members. REQUIRES: a numerical column type.
  ColumnId record_column_type(std::string_view name, ColumnType type);
  // Adds a value (in the type's u64 mapping) for `doc`. REQUIRES: `doc` is not below a
  // document already recorded in this column.
  void record(ColumnId column, DocId doc, uint64_t value) {
    Log& log = columns_[column];
    log.docs.push_back(doc);
    log.values.push_back(value);
  }
  void record_numerical(DocId doc, std::string_view name, ColumnType type, uint64_t value) {
    record(record_column_type(name, type), doc, value);
  }

  // Bytes held by the value logs.
  uint64_t mem_usage() const;

  // Writes the body for a segment of `num_docs` documents. `new_to_old` is empty (the
  // documents keep their ids) or holds, for every new document id, the document it
  // was recorded as.
  Result<void> serialize(uint32_t num_docs, std::span<const DocId> new_to_old, Write& out) const;

 private:
  struct Log {
    std::string key;
    std::vector<DocId> docs;
    std::vector<uint64_t> values;
  };

  std::vector<Log> columns_;
  std::map<std::string, ColumnId, std::less<>> by_key_;
};

}  // namespace vorlane
