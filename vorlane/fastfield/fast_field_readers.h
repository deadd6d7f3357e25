#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vorlane/columnar/column.h"
#include "vorlane/columnar/columnar_reader.h"
#include "vorlane/core/bytes.h"
#include "vorlane/schema/date_time.h"

namespace vorlane {

// Typed access to the fast fields of one segment, by field name, from its ".fast" file.
// Each column is parsed once and then shared by every later request. Cheap to copy
// (copies share the file and the opened columns). Thread-safe.
class FastFieldReaders {
 public:
  // Readers of a segment without fast fields.
  FastFieldReaders() : state_(std::make_shared<State>(ColumnarReader())) {}
  // Fails as ColumnarReader::open does ("Invalid data" for a foreign file).
  static Result<FastFieldReaders> open(FileSlice file);

  // The column of `name` with the given type. A segment without that column fails with
  // the schema error "Field `name` is missing or is not configured as a fast field.";
  // a damaged column fails with kDataCorrupted.
  Result<Column<uint64_t>> u64(std::string_view name) const { return column<uint64_t>(name); }
  Result<Column<int64_t>> i64(std::string_view name) const { return column<int64_t>(name); }
  Result<Column<double>> f64(std::string_view name) const { return column<double>(name); }
  Result<Column<bool>> boolean(std::string_view name) const { return column<bool>(name); }
  Result<Column<DateTime>> date(std::string_view name) const { return column<DateTime>(name); }

  template <typename T>
  Result<Column<T>> column(std::string_view name) const {
    VL_TRY_ASSIGN(const Column<uint64_t> raw, open_cached(name, ColumnValueMapping<T>::kType));
    return Column<T>(raw);
  }

  uint32_t num_docs() const { return state_->columnar.num_docs(); }
  // The underlying file, for listing its columns and for merging.
  const ColumnarReader& columnar() const { return state_->columnar; }

 private:
  struct State {
    explicit State(ColumnarReader reader) : columnar(std::move(reader)) {}
    ColumnarReader columnar;
    std::mutex mu;
    std::map<std::string, Column<uint64_t>, std::less<>> opened;  // by column key; guarded by mu
  };

  Result<Column<uint64_t>> open_cached(std::string_view name, ColumnType type) const;

  std::shared_ptr<State> state_;
};

}  // namespace vorlane
