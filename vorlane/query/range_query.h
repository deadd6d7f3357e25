#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorlane/columnar/column.h"
#include "vorlane/columnar/column_window_stats.h"
#include "vorlane/core/bytes.h"
#include "vorlane/query/doc_set.h"
#include "vorlane/query/query.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/field_type.h"

namespace vorlane {

enum class BoundKind : uint8_t { kIncluded, kExcluded, kUnbounded };

// One end of a range.
template <typename T>
struct Bound {
  BoundKind kind = BoundKind::kUnbounded;
  T value{};

  static Bound included(T v) { return {BoundKind::kIncluded, std::move(v)}; }
  static Bound excluded(T v) { return {BoundKind::kExcluded, std::move(v)}; }
  static Bound unbounded() { return {}; }
};

// The documents whose value of a field lies between two bounds, each inclusive, exclusive
// or open; every match scores the boost (1 by default). Bounds are held as term value
// bytes of the field's type (the bytes after a term's header), so they compare as the
// values do. A fast numeric, bool or date field is scanned through its column; any other
// field through its term dictionary.
class RangeQuery final : public Query {
 public:
  RangeQuery(std::string field_name, Type value_type, Bound<Bytes> lower, Bound<Bytes> upper)
      : field_name_(std::move(field_name)),
        value_type_(value_type),
        lower_(std::move(lower)),
        upper_(std::move(upper)) {}

  // Bounds given as terms of the field (their value bytes are used).
  static RangeQuery from_terms(std::string field_name, Type value_type, Bound<Term> lower,
                               Bound<Term> upper);
  // [from, to) and explicit bounds, per value type.
  static RangeQuery new_u64(std::string field_name, uint64_t from, uint64_t to);
  static RangeQuery new_u64_bounds(std::string field_name, Bound<uint64_t> lower,
                                   Bound<uint64_t> upper);
  static RangeQuery new_i64(std::string field_name, int64_t from, int64_t to);
  static RangeQuery new_i64_bounds(std::string field_name, Bound<int64_t> lower,
                                   Bound<int64_t> upper);
  static RangeQuery new_f64(std::string field_name, double from, double to);
  static RangeQuery new_f64_bounds(std::string field_name, Bound<double> lower,
                                   Bound<double> upper);
  static RangeQuery new_date(std::string field_name, DateTime from, DateTime to);
  static RangeQuery new_date_bounds(std::string field_name, Bound<DateTime> lower,
                                    Bound<DateTime> upper);
  static RangeQuery new_str(std::string field_name, std::string_view from, std::string_view to);
  static RangeQuery new_str_bounds(std::string field_name, Bound<std::string> lower,
                                   Bound<std::string> upper);

  const std::string& field_name() const { return field_name_; }
  Type value_type() const { return value_type_; }
  const Bound<Bytes>& lower() const { return lower_; }
  const Bound<Bytes>& upper() const { return upper_; }

  // Fails with kFieldNotFound for an unknown field, and with kSchema "Create a range
  // query of the type {query type}, when the field given was of type {field type}" when
  // the types differ.
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  QueryPtr clone() const override { return std::make_unique<RangeQuery>(*this); }
  // "RangeQuery { field: \"n\", value_type: U64, lower_bound: Included(10),
  // upper_bound: Unbounded }".
  std::string debug_string() const override;

 private:
  std::string field_name_;
  Type value_type_;
  Bound<Bytes> lower_;
  Bound<Bytes> upper_;
};

// The documents of a column with a value in `range`, found window by window: the first
// window covers 128 documents, each following one twice the previous, at most 100000,
// until a window yields a match or the column ends. A seek far ahead starts over with a
// small window, so that sparse seeks read little. Not thread-safe.
class ColumnRangeDocSet final : public DocSet {
 public:
  // With `stats` (the column's window statistics), windows whose values all lie outside
  // the range are passed over unread and windows whose values all lie inside it are walked
  // as runs of documents without reading the column (a date range over posts added in
  // time order is mostly such runs, so seeking into it costs nothing); not used for
  // multivalued columns (the statistics cover first values only).
  ColumnRangeDocSet(Column<uint64_t> column, ValueRange range, uint32_t max_doc,
                    std::shared_ptr<const ColumnWindowStats> stats = nullptr);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return current_; }
  // The segment's document count.
  uint32_t size_hint() const override { return max_doc_; }

  // Every window read so far without statistics, [start, end) in documents; for
  // diagnostics.
  const std::vector<std::pair<DocId, DocId>>& windows() const { return windows_; }

 private:
  // Without statistics: reads windows from next_start_ until one yields documents; false
  // at the end.
  bool fetch();
  DocId listed_doc() const { return cursor_ < docs_.size() ? docs_[cursor_] : kEndOfDocs; }
  // With statistics: positions on the first match at or after `start`, either a run of a
  // window whose documents all match or the listed matches of a window read from the
  // column.
  void load_from(DocId start);

  Column<uint64_t> column_;
  ValueRange range_;
  uint32_t max_doc_;
  DocId current_ = kEndOfDocs;
  std::vector<DocId> docs_;  // matches of the last window read
  size_t cursor_ = 0;
  DocId next_start_ = 0;
  uint32_t window_len_;
  std::optional<DocId> last_seek_;
  std::vector<std::pair<DocId, DocId>> windows_;
  std::shared_ptr<const ColumnWindowStats> stats_;
  bool in_run_ = false;
  DocId run_end_ = 0;     // with in_run_: every document from current_ below it matches
  DocId listed_end_ = 0;  // the end of the window whose matches docs_ lists
};

}  // namespace vorlane
