/*
 * Translates between the documents of a column and the indexes of their values, and checks the
 * stored form of that mapping. open() compares the payload with the document and value counts
 * first, so later lookups can use ranks and start offsets without checking them again. A value
 * range search in Column uses both directions: row_range_for_docs turns documents into rows, the
 * values filter those rows, and docs_for_rows turns the matches back into documents.
 */
#include "vorlane/columnar/column_index.h"

#include <algorithm>

#include "vorlane/columnar/column_values_writer.h"

namespace vorlane {
namespace {

Error corrupted(const std::string& what) {
  return Error::data_corrupted("column index: " + what);
}

// Accepts offsets that start at 0, never decrease and end at num_vals, so that each value belongs
// to exactly one document. Three documents with 2, 0 and 1 values have the offsets 0, 2, 2, 3.
Result<void> check_start_offsets(const ColumnValues& starts, uint32_t num_docs, RowId num_vals) {
  // Widened before the addition, since num_docs + 1 would wrap to 0 at the largest 32-bit count.
  if (starts.num_vals() != uint64_t(num_docs) + 1) {
    return corrupted(std::to_string(starts.num_vals()) + " start offsets for " +
                     std::to_string(num_docs) + " documents");
  }
  // Reads in chunks: a column of start offsets is usually a gently rising line.
  uint64_t chunk[256];
  uint64_t prev = 0;
  for (RowId start = 0; start < starts.num_vals();) {
    const RowId n = std::min<RowId>(256, starts.num_vals() - start);
    starts.get_range(start, std::span(chunk, n));
    for (RowId i = 0; i < n; ++i) {
      // prev starts at 0, so the first test alone would let a first offset above 0 through, and
      // the values before it would have no document.
      if (chunk[i] < prev || (start + i == 0 && chunk[i] != 0)) {
        return corrupted("start offsets decrease at document " + std::to_string(start + i));
      }
      prev = chunk[i];
    }
    start += n;
  }
  if (prev != num_vals) {
    return corrupted("start offsets end at " + std::to_string(prev) + ", the column has " +
                     std::to_string(num_vals) + " values");
  }
  return {};
}

}  // namespace

ColumnIndex ColumnIndex::full(uint32_t num_docs) {
  ColumnIndex index;
  index.kind_ = Kind::kFull;
  index.num_docs_ = num_docs;
  return index;
}

ColumnIndex ColumnIndex::optional(std::shared_ptr<const OptionalIndex> optional) {
  ColumnIndex index;
  index.kind_ = Kind::kOptional;
  // The row count has to be read before the pointer is moved away on the next line.
  index.num_docs_ = optional->num_rows();
  index.optional_ = std::move(optional);
  return index;
}

ColumnIndex ColumnIndex::multivalued(ColumnValues start_offsets) {
  ColumnIndex index;
  index.kind_ = Kind::kMultivalued;
  // There is one offset more than documents; an empty column must give 0 here instead of wrapping
  // around.
  index.num_docs_ = start_offsets.num_vals() == 0 ? 0 : start_offsets.num_vals() - 1;
  index.starts_ = std::move(start_offsets);
  return index;
}

Result<ColumnIndex> ColumnIndex::open(Cardinality cardinality, OwnedBytes payload,
                                      uint32_t num_docs, RowId num_vals) {
  switch (cardinality) {
    case Cardinality::kFull:
      // In a full column the document is the value index, so there is nothing to store, and
      // differing counts would send reads past the values.
      if (!payload.empty() || num_vals != num_docs) {
        return corrupted("full column of " + std::to_string(num_docs) + " documents has " +
                         std::to_string(num_vals) + " values and a payload of " +
                         std::to_string(payload.size()) + " bytes");
      }
      return full(num_docs);
    case Cardinality::kOptional: {
      VL_TRY_ASSIGN(OptionalIndex optional, OptionalIndex::open(std::move(payload)));
      if (optional.num_rows() != num_docs || optional.num_non_nulls() != num_vals) {
        return corrupted("optional index of " + std::to_string(optional.num_rows()) + " rows and " +
                         std::to_string(optional.num_non_nulls()) + " members for " +
                         std::to_string(num_docs) + " documents and " + std::to_string(num_vals) +
                         " values");
      }
      // The class name is needed because the local variable hides the factory function of the same
      // name.
      return ColumnIndex::optional(std::make_shared<const OptionalIndex>(std::move(optional)));
    }
    case Cardinality::kMultivalued: {
      VL_TRY_ASSIGN(ColumnValues starts, ColumnValues::open(std::move(payload)));
      VL_TRY(check_start_offsets(starts, num_docs, num_vals));
      return multivalued(std::move(starts));
    }
  }
  return corrupted("unknown cardinality");
}

Cardinality ColumnIndex::cardinality() const {
  switch (kind_) {
    case Kind::kFull:
      return Cardinality::kFull;
    case Kind::kMultivalued:
      return Cardinality::kMultivalued;
    case Kind::kEmpty:
    case Kind::kOptional:
      return Cardinality::kOptional;
  }
  return Cardinality::kOptional;
}

RowRange ColumnIndex::row_range_for_docs(DocId begin, DocId end) const {
  // Clamping lets callers pass an end past the last document. After it, end is at most num_docs_,
  // which is still a valid position in starts_: with offsets 0, 2, 2, 3 the documents [1, 3) give
  // the rows [2, 3).
  begin = std::min(begin, num_docs_);
  end = std::min(end, num_docs_);
  if (begin >= end) return {};
  switch (kind_) {
    case Kind::kEmpty:
      return {};
    case Kind::kFull:
      return {begin, end};
    case Kind::kOptional:
      return {optional_->rank(begin), optional_->rank(end)};
    case Kind::kMultivalued:
      return {RowId(starts_.get_val(begin)), RowId(starts_.get_val(end))};
  }
  return {};
}

void ColumnIndex::docs_for_rows(std::span<const RowId> rows, std::vector<DocId>& out) const {
  switch (kind_) {
    case Kind::kEmpty:
      return;
    case Kind::kFull:
      out.insert(out.end(), rows.begin(), rows.end());
      return;
    case Kind::kOptional:
      optional_->select_batch(rows, out);
      return;
    case Kind::kMultivalued: {
      if (rows.empty()) return;
      // The document of the first row by binary search, the rest by walking forward.
      DocId lo = 0;
      DocId hi = num_docs_;
      // Keeps starts_[lo] <= rows[0], with hi either num_docs_ or a document that starts after
      // that row. Among equal offsets the last one wins, which skips documents without values: for
      // row 2 in offsets 0, 2, 2, 3 the search ends at document 2, not 1.
      while (hi - lo > 1) {
        const DocId mid = lo + (hi - lo) / 2;
        if (starts_.get_val(mid) <= rows[0]) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      DocId doc = lo;
      for (const RowId row : rows) {
        // doc is carried from row to row and only moves forward, which is why the rows must be
        // increasing.
        while (doc + 1 < num_docs_ && starts_.get_val(doc + 1) <= row) {
          ++doc;
        }
        // A document is appended once per matching row, so it can repeat; Column removes these
        // adjacent repeats.
        out.push_back(doc);
      }
      return;
    }
  }
}

void serialize_optional_index(std::span<const DocId> docs, uint32_t num_docs, Bytes& out) {
  OptionalIndex::serialize(docs, num_docs, out);
}

Result<void> serialize_multivalued_index(std::span<const uint64_t> start_offsets, Bytes& out) {
  VL_TRY(serialize_column_values(start_offsets, out));
  return {};
}

}  // namespace vorlane
