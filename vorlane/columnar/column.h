#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorlane/columnar/column_index.h"
#include "vorlane/columnar/column_type.h"
#include "vorlane/columnar/column_values.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/monotonic_mapping.h"

namespace vorlane {

// The order-preserving mapping between a column's value type and the u64 it stores.
template <typename T>
struct ColumnValueMapping;

template <>
struct ColumnValueMapping<uint64_t> {
  static constexpr ColumnType kType = ColumnType::kU64;
  static uint64_t to_u64(uint64_t v) { return v; }
  static uint64_t from_u64(uint64_t v) { return v; }
};
template <>
struct ColumnValueMapping<int64_t> {
  static constexpr ColumnType kType = ColumnType::kI64;
  static uint64_t to_u64(int64_t v) { return i64_to_u64(v); }
  static int64_t from_u64(uint64_t v) { return u64_to_i64(v); }
};
template <>
struct ColumnValueMapping<double> {
  static constexpr ColumnType kType = ColumnType::kF64;
  static uint64_t to_u64(double v) { return f64_to_u64(v); }
  static double from_u64(uint64_t v) { return u64_to_f64(v); }
};
template <>
struct ColumnValueMapping<bool> {
  static constexpr ColumnType kType = ColumnType::kBool;
  static uint64_t to_u64(bool v) { return bool_to_u64(v); }
  static bool from_u64(uint64_t v) { return v != 0; }
};
// Dates are stored as their nanosecond count, already truncated to the field's
// precision by the writer.
template <>
struct ColumnValueMapping<DateTime> {
  static constexpr ColumnType kType = ColumnType::kDateTime;
  static uint64_t to_u64(DateTime v) { return i64_to_u64(v.into_timestamp_nanos()); }
  static DateTime from_u64(uint64_t v) { return DateTime::from_timestamp_nanos(u64_to_i64(v)); }
};

// One column of one segment, read as values of type T: its index (which documents have
// which values) and its values. Per-document reads are inline and involve no virtual
// call. An empty column (the default) has no values for any document. Cheap to copy;
// immutable; thread-safe.
template <typename T = uint64_t>
class Column {
 public:
  using Mapping = ColumnValueMapping<T>;

  Column() = default;
  Column(ColumnIndex index, ColumnValues values)
      : index_(std::move(index)), values_(std::move(values)) {}
  // Reinterprets the u64 column of another view. REQUIRES: the stored type is T's.
  template <typename U>
  explicit Column(const Column<U>& other) : index_(other.index()), values_(other.values()) {}

  const ColumnIndex& index() const { return index_; }
  const ColumnValues& values() const { return values_; }
  Cardinality get_cardinality() const { return index_.cardinality(); }
  uint32_t num_docs() const { return index_.num_docs(); }
  RowId num_vals() const { return values_.num_vals(); }
  // Bounds of the stored values (both the type's mapping of 0 when there are none).
  T min_value() const { return Mapping::from_u64(values_.min_value()); }
  T max_value() const { return Mapping::from_u64(values_.max_value()); }

  // The first value of `doc`, or nothing when it has none.
  std::optional<T> first(DocId doc) const {
    const RowRange rows = index_.value_row_ids(doc);
    if (rows.empty()) return std::nullopt;
    return Mapping::from_u64(values_.get_val(rows.start));
  }
  T first_or_default(DocId doc, T default_value) const {
    const RowRange rows = index_.value_row_ids(doc);
    return rows.empty() ? default_value : Mapping::from_u64(values_.get_val(rows.start));
  }
  // out[i] = first(docs[i]). REQUIRES: out.size() >= docs.size().
  void first_vals(std::span<const DocId> docs, std::span<std::optional<T>> out) const {
    if (index_.kind() == ColumnIndex::Kind::kFull) {
      for (size_t i = 0; i < docs.size(); ++i) {
        out[i] = docs[i] < index_.num_docs()
                     ? std::optional<T>(Mapping::from_u64(values_.get_val(docs[i])))
                     : std::nullopt;
      }
      return;
    }
    for (size_t i = 0; i < docs.size(); ++i) {
      out[i] = first(docs[i]);
    }
  }
  // Appends every value of `doc`.
  void values_for_doc(DocId doc, std::vector<T>& out) const {
    const RowRange rows = index_.value_row_ids(doc);
    for (RowId row = rows.start; row < rows.end; ++row) {
      out.push_back(Mapping::from_u64(values_.get_val(row)));
    }
  }
  // REQUIRES: row < num_vals().
  T get_val(RowId row) const { return Mapping::from_u64(values_.get_val(row)); }

  // Appends, in increasing order and once each, the documents of [begin, end) with a
  // value v such that lo <= v <= hi.
  void get_docids_for_value_range(T lo, T hi, DocId begin, DocId end,
                                  std::vector<DocId>& out) const {
    get_docids_for_u64_range(ValueRange{Mapping::to_u64(lo), Mapping::to_u64(hi)}, begin, end, out);
  }
  // The same with bounds already in the u64 value space.
  void get_docids_for_u64_range(ValueRange range, DocId begin, DocId end,
                                std::vector<DocId>& out) const {
    std::vector<RowId> rows;
    values_.get_row_ids_for_value_range(range, index_.row_range_for_docs(begin, end), rows);
    const size_t first = out.size();
    index_.docs_for_rows(rows, out);
    if (index_.kind() == ColumnIndex::Kind::kMultivalued) {
      out.erase(std::unique(out.begin() + long(first), out.end()), out.end());
    }
  }

 private:
  ColumnIndex index_;
  ColumnValues values_;
};

}  // namespace vorlane
