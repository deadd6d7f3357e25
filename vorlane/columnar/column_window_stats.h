#pragma once

#include <cstdint>
#include <vector>

#include "vorlane/columnar/column.h"

namespace vorlane {

// The range of a column's first values over each window of kWindowDocs consecutive
// documents of a segment. Cheap summaries like these let a search that ranks by the
// column skip whole windows that cannot reach its top. Computed once from the column (a
// scan of its values); nothing of it is stored on disk.
struct ColumnWindowStats {
  static constexpr uint32_t kWindowDocs = 1024;

  // Per window, in the column's u64 space: the least and greatest first value (min > max
  // when no document of the window has one), and whether some document has none.
  std::vector<uint64_t> min;
  std::vector<uint64_t> max;
  std::vector<uint8_t> has_missing;

  // The number of windows of a segment of `max_doc` documents.
  static size_t windows_for(uint32_t max_doc) {
    return (size_t(max_doc) + kWindowDocs - 1) / kWindowDocs;
  }
  size_t num_windows() const { return min.size(); }
  bool has_values(size_t window) const { return min[window] <= max[window]; }

  // The statistics of the first `max_doc` documents of `column` (documents past the
  // column's end count as missing).
  static ColumnWindowStats compute(const Column<uint64_t>& column, uint32_t max_doc);
};

}  // namespace vorlane
