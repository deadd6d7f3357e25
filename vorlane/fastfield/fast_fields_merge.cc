/*
 * Merges the fast fields of several segments by passing their columnar readers, in input order, to
 * merge_columnar with the schema's columns and the row order.
 */
#include "vorlane/fastfield/fast_fields_merge.h"

#include <vector>

#include "vorlane/fastfield/fast_fields_writer.h"

namespace vorlane {

Result<void> merge_fast_fields(std::span<const FastFieldReaders> inputs, const Schema& schema,
                               const MergeRowOrder& order, Write& out) {
  std::vector<ColumnarReader> readers;
  readers.reserve(inputs.size());
  for (const FastFieldReaders& input : inputs) {
    readers.push_back(input.columnar());
  }
  return merge_columnar(readers, fast_field_columns(schema), order, out);
}

}  // namespace vorlane
