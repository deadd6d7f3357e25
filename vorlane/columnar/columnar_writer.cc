/*
 * Turns (name, type) pairs into column ids and writes the value logs kept under those ids as one
 * columnar body. Serialization walks the key map, regroups a log if documents were renumbered,
 * encodes it into a scratch buffer and passes the bytes on. The logs themselves stay unchanged.
 */
#include "vorlane/columnar/columnar_writer.h"

#include "vorlane/columnar/columnar_format.h"
#include "vorlane/columnar/detail/columnar_serializer.h"

namespace vorlane {

ColumnarWriter::ColumnId ColumnarWriter::record_column_type(std::string_view name,
                                                            ColumnType type) {
  VL_CHECK(is_numerical_column_type(type),
           "column type " + std::string(column_type_name(type)) + " is not numerical");
  std::string key = columnar::column_key(name, type);
  const auto it = by_key_.find(key);
  if (it != by_key_.end()) return it->second;
  // Ids are positions in columns_, which only grows, so an id stays valid as columns are added.
  const ColumnId id = ColumnId(columns_.size());
  columns_.push_back(Log{key, {}, {}});
  by_key_.emplace(std::move(key), id);
  return id;
}

uint64_t ColumnarWriter::mem_usage() const {
  uint64_t total = 0;
  for (const Log& log : columns_) {
    total += log.key.capacity() + log.docs.capacity() * sizeof(DocId) +
             log.values.capacity() * sizeof(uint64_t);
  }
  return total;
}

Result<void> ColumnarWriter::serialize(uint32_t num_docs, std::span<const DocId> new_to_old,
                                       Write& out) const {
  VL_CHECK(new_to_old.empty() || new_to_old.size() == num_docs,
           "document mapping of " + std::to_string(new_to_old.size()) + " entries for " +
               std::to_string(num_docs) + " documents");
  detail::ColumnarSerializer serializer(out);
  Bytes column;
  std::vector<DocId> docs;
  std::vector<uint64_t> values;
  std::vector<uint64_t> starts;  // per old document, its first value in the log
  // The map iterates in key order, which gives the serializer its increasing keys whatever order
  // the columns were created in.
  for (const auto& [key, id] : by_key_) {
    const Log& log = columns_[id];
    column.clear();
    if (new_to_old.empty()) {
      VL_TRY(detail::serialize_column(log.docs, log.values, num_docs, column));
    } else {
      // Counting at doc + 1 and then summing yields start positions: log documents 0, 2, 2 of
      // three give 0, 1, 1, 3, so document 2 owns log entries 1 and 2. This relies on the log
      // being in document order.
      starts.assign(uint64_t(num_docs) + 1, 0);
      for (const DocId doc : log.docs) {
        VL_CHECK(doc < num_docs,
                 "value of document " + std::to_string(doc) + " beyond the segment");
        ++starts[doc + 1];
      }
      for (size_t d = 1; d < starts.size(); ++d) {
        starts[d] += starts[d - 1];
      }
      docs.clear();
      values.clear();
      // Going by new id keeps the output documents non-decreasing: with new_to_old = {2, 0, 1}
      // that log becomes documents 0, 0, 1 holding entries 1, 2, 0.
      for (DocId new_doc = 0; new_doc < num_docs; ++new_doc) {
        const DocId old = new_to_old[new_doc];
        for (uint64_t i = starts[old]; i < starts[old + 1]; ++i) {
          docs.push_back(new_doc);
          values.push_back(log.values[i]);
        }
      }
      VL_TRY(detail::serialize_column(docs, values, num_docs, column));
    }
    VL_TRY(serializer.add_column(key, column));
  }
  return serializer.finish(num_docs);
}

}  // namespace vorlane
