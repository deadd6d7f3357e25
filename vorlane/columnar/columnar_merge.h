#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorlane/columnar/column_type.h"
#include "vorlane/columnar/columnar_reader.h"
#include "vorlane/core/write.h"

namespace vorlane {

// Where the rows of a merged segment come from: either the input segments stacked one
// after another (`shuffled` empty), or, for every new row in order, the (segment
// ordinal, row) it is taken from.
struct MergeRowOrder {
  std::vector<std::pair<uint32_t, DocId>> shuffled;

  static MergeRowOrder stack() { return {}; }
  bool is_stack() const { return shuffled.empty(); }
};

// Writes the ".fast" body of a merged segment: every column present in some input and
// every (field name, type) of `required_columns`, each holding the values of its rows
// in the new order (a segment without the column contributes rows without values).
// Cardinalities are decided anew. Fails when an input column cannot be read.
Result<void> merge_columnar(std::span<const ColumnarReader> readers,
                            std::span<const std::pair<std::string, ColumnType>> required_columns,
                            const MergeRowOrder& order, Write& out);

}  // namespace vorlane
