#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/columnar/column.h"
#include "vorlane/columnar/column_type.h"
#include "vorlane/core/bytes.h"
#include "vorlane/sstable/sstable.h"

namespace vorlane {

// One column of a columnar file before it is opened: its type and its bytes.
class DynamicColumnHandle {
 public:
  DynamicColumnHandle(ColumnType type, OwnedBytes bytes, uint32_t num_docs)
      : type_(type), bytes_(std::move(bytes)), num_docs_(num_docs) {}

  ColumnType column_type() const { return type_; }
  uint64_t num_bytes() const { return bytes_.size(); }
  // The column in its u64 value space. Fails with kDataCorrupted when the column does
  // not parse, and with kSchema for a column that does not hold numbers.
  Result<Column<uint64_t>> open_u64() const;

 private:
  ColumnType type_;
  OwnedBytes bytes_;
  uint32_t num_docs_;
};

// Read access to a ".fast" body (columnar_format.h): its document count and its columns
// by key. Opening checks the trailer and the dictionary's framing; a column is parsed
// when it is opened. Cheap to copy; immutable; thread-safe.
class ColumnarReader {
 public:
  // A file without documents or columns.
  ColumnarReader() = default;
  // Fails with kDataCorrupted "Invalid data" when the format footer is not this
  // format's, and with kDataCorrupted for a truncated trailer or dictionary.
  static Result<ColumnarReader> open(OwnedBytes data);

  uint32_t num_docs() const { return num_docs_; }

  // Every column in key order, with the key's name part (zero bytes read as '0').
  Result<std::vector<std::pair<std::string, DynamicColumnHandle>>> list_columns() const;
  // The columns of `name`, one per type, in type-code order.
  Result<std::vector<DynamicColumnHandle>> read_columns(std::string_view name) const;
  // The column of `name` and `type`, or nothing when the file lacks it.
  Result<std::optional<DynamicColumnHandle>> column(std::string_view name, ColumnType type) const;

  // The column of `name` with T's column type, opened; nothing when absent.
  template <typename T>
  Result<std::optional<Column<T>>> open_column(std::string_view name) const {
    VL_TRY_ASSIGN(const std::optional<DynamicColumnHandle> handle,
                  column(name, ColumnValueMapping<T>::kType));
    if (!handle) return std::optional<Column<T>>();
    VL_TRY_ASSIGN(const Column<uint64_t> column, handle->open_u64());
    return std::optional<Column<T>>(Column<T>(column));
  }

 private:
  Result<DynamicColumnHandle> handle(ColumnType type, sstable::ByteRange range) const;

  OwnedBytes columns_;  // the column region before the dictionary
  std::shared_ptr<const sstable::SSTable> dictionary_;
  uint32_t num_docs_ = 0;
};

}  // namespace vorlane
