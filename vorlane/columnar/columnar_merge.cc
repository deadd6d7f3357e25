/*
 * Merges the numerical columns of several segments into one columnar body. It first gathers, under
 * each column key, the opened column of every segment that has it, then fixes the new document
 * count. Each column is then rebuilt in memory as parallel lists of new document ids and values,
 * serialized, and added to the output before the next one starts.
 */
#include "vorlane/columnar/columnar_merge.h"

#include <map>
#include <optional>

#include "vorlane/columnar/columnar_format.h"
#include "vorlane/columnar/detail/columnar_serializer.h"

namespace vorlane {
namespace {

// The type and, per input segment, the opened column (empty when the segment lacks it).
struct MergedColumn {
  ColumnType type = ColumnType::kU64;
  std::vector<Column<uint64_t>> inputs;
};

// Appends one entry per value, so a document with three values repeats `new_doc` three times and
// one without values adds nothing.
void append_rows(const Column<uint64_t>& column, DocId old_doc, DocId new_doc,
                 std::vector<DocId>& docs, std::vector<uint64_t>& values) {
  const RowRange rows = column.index().value_row_ids(old_doc);
  for (RowId row = rows.start; row < rows.end; ++row) {
    docs.push_back(new_doc);
    values.push_back(column.values().get_val(row));
  }
}

}  // namespace

Result<void> merge_columnar(std::span<const ColumnarReader> readers,
                            std::span<const std::pair<std::string, ColumnType>> required_columns,
                            const MergeRowOrder& order, Write& out) {
  // The ordered map also makes columns reach the serializer in key order, the order the format
  // demands of them.
  std::map<std::string, MergedColumn> columns;  // by key
  for (const auto& [name, type] : required_columns) {
    MergedColumn& merged = columns[columnar::column_key(name, type)];
    merged.type = type;
    merged.inputs.resize(readers.size());
  }
  for (size_t r = 0; r < readers.size(); ++r) {
    VL_TRY_ASSIGN(const auto listed, readers[r].list_columns());
    for (const auto& [name, handle] : listed) {
      if (!is_numerical_column_type(handle.column_type())) continue;
      MergedColumn& merged = columns[columnar::column_key(name, handle.column_type())];
      merged.type = handle.column_type();
      // Resizing to the same length again leaves columns opened from earlier segments in place;
      // segments lacking the column keep a default entry.
      merged.inputs.resize(readers.size());
      VL_TRY_ASSIGN(merged.inputs[r], handle.open_u64());
    }
  }

  uint64_t total = 0;
  if (order.is_stack()) {
    for (const ColumnarReader& reader : readers) {
      total += reader.num_docs();
    }
  } else {
    total = order.shuffled.size();
    // Checked for the whole order up front, because the loops below index `readers` and `inputs`
    // with these numbers directly.
    for (const auto& [segment, row] : order.shuffled) {
      VL_CHECK(segment < readers.size() && row < readers[segment].num_docs(),
               "merge order names a row outside its segment");
    }
  }
  VL_CHECK(total <= UINT32_MAX, "merged segment exceeds the document limit");
  const uint32_t num_docs = uint32_t(total);

  detail::ColumnarSerializer serializer(out);
  std::vector<DocId> docs;
  std::vector<uint64_t> values;
  Bytes column;
  for (const auto& [key, merged] : columns) {
    docs.clear();
    values.clear();
    if (order.is_stack()) {
      DocId base = 0;
      for (size_t r = 0; r < readers.size(); ++r) {
        // `base` counts the documents of earlier segments: after a segment of 3 documents,
        // document 1 of the next becomes 4.
        for (DocId doc = 0; doc < readers[r].num_docs(); ++doc) {
          append_rows(merged.inputs[r], doc, base + doc, docs, values);
        }
        base += readers[r].num_docs();
      }
    } else {
      for (DocId new_doc = 0; new_doc < num_docs; ++new_doc) {
        const auto [segment, old_doc] = order.shuffled[new_doc];
        append_rows(merged.inputs[segment], old_doc, new_doc, docs, values);
      }
    }
    column.clear();
    VL_TRY(detail::serialize_column(docs, values, num_docs, column));
    VL_TRY(serializer.add_column(key, column));
  }
  return serializer.finish(num_docs);
}

}  // namespace vorlane
