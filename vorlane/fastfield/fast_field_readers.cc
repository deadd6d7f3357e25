/*
 * Opens the fast fields of a segment and caches each parsed column in state shared by all copies
 * of the reader.
 */
#include "vorlane/fastfield/fast_field_readers.h"

#include "vorlane/columnar/columnar_format.h"

namespace vorlane {

Result<FastFieldReaders> FastFieldReaders::open(FileSlice file) {
  VL_TRY_ASSIGN(ColumnarReader reader, ColumnarReader::open(std::move(file)));
  FastFieldReaders readers;
  readers.state_ = std::make_shared<State>(std::move(reader));
  return readers;
}

Result<Column<uint64_t>> FastFieldReaders::open_cached(std::string_view name,
                                                       ColumnType type) const {
  // The key includes the type, so one name requested with two types gets separate entries.
  const std::string key = columnar::column_key(name, type);
  {
    std::scoped_lock lock(state_->mu);
    const auto it = state_->opened.find(key);
    if (it != state_->opened.end()) return it->second;
  }
  // Parsing happens outside the lock; two threads racing for one column both parse it
  // and keep the same result.
  VL_TRY_ASSIGN(const std::optional<DynamicColumnHandle> handle,
                state_->columnar.column(name, type));
  // A missing column is not cached, so each request for it looks it up again.
  if (!handle) {
    return Error::schema("Field `" + std::string(name) +
                         "` is missing or is not configured as a fast field.");
  }
  VL_TRY_ASSIGN(Column<uint64_t> column, handle->open_u64());
  std::scoped_lock lock(state_->mu);
  // emplace keeps an entry that another thread stored first; the loser's column is discarded and
  // both callers get the stored one.
  return state_->opened.emplace(key, std::move(column)).first->second;
}

}  // namespace vorlane
