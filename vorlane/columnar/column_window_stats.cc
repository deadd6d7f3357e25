/*
 * Scans a column once, window by window, recording the least and greatest first value and whether
 * a document lacks one. Full columns are decoded in bulk through a buffer, while other kinds are
 * looked up document by document.
 */
#include "vorlane/columnar/column_window_stats.h"

#include <algorithm>
#include <array>

namespace vorlane {

ColumnWindowStats ColumnWindowStats::compute(const Column<uint64_t>& column, uint32_t max_doc) {
  ColumnWindowStats stats;
  const size_t windows = windows_for(max_doc);
  stats.min.assign(windows, UINT64_MAX);
  stats.max.assign(windows, 0);
  stats.has_missing.assign(windows, 0);
  const bool full = column.index().kind() == ColumnIndex::Kind::kFull;
  std::array<uint64_t, kWindowDocs> buffer;
  for (size_t w = 0; w < windows; ++w) {
    const DocId begin = DocId(w * kWindowDocs);
    const DocId end = std::min<DocId>(max_doc, begin + kWindowDocs);
    // These starting bounds survive when no value is found, leaving min > max, which is what
    // has_values tests.
    uint64_t lo = UINT64_MAX;
    uint64_t hi = 0;
    bool missing = false;
    if (full) {
      // Rows are documents: read the window's values in one go.
      const DocId stored_end = std::min<DocId>(end, std::max<DocId>(begin, column.num_vals()));
      // With 1500 rows and `max_doc` 2048, window 1 reads rows 1024 to 1499, 476 values, and is
      // marked as missing some.
      const std::span<uint64_t> values(buffer.data(), stored_end - begin);
      column.values().get_range(begin, values);
      for (const uint64_t v : values) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      missing = stored_end < end;
    } else {
      for (DocId doc = begin; doc < end; ++doc) {
        const std::optional<uint64_t> v = column.first(doc);
        if (!v) {
          missing = true;
          continue;
        }
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
      }
    }
    stats.min[w] = lo;
    stats.max[w] = hi;
    stats.has_missing[w] = missing ? 1 : 0;
  }
  return stats;
}

}  // namespace vorlane
