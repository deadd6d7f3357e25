#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vorlane/core/types.h"

namespace vorlane {

// A value's index within a column's value sequence.
using RowId = uint32_t;

// The value type of a column. The enumerator values are the type codes that end every
// column key: written to disk, never renumber.
enum class ColumnType : uint8_t {
  kI64 = 0,
  kU64 = 1,
  kF64 = 2,
  kBytes = 3,
  kStr = 4,
  kBool = 5,
  kIpAddr = 6,
  kDateTime = 7,
};

// Nothing for a byte that is no column type code.
std::optional<ColumnType> column_type_from_code(uint8_t code);
// "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime".
std::string_view column_type_name(ColumnType type);
// Whether the column stores numbers mapped to u64 (everything but bytes, strings and
// IP addresses).
bool is_numerical_column_type(ColumnType type);

// How many values a document of the column has. The enumerator values are the codes
// that open every column: written to disk, never renumber.
enum class Cardinality : uint8_t {
  kFull = 0,         // exactly one per document
  kOptional = 1,     // at most one per document
  kMultivalued = 2,  // any number per document
};

std::optional<Cardinality> cardinality_from_code(uint8_t code);

// A half-open range of value indexes [start, end).
struct RowRange {
  RowId start = 0;
  RowId end = 0;

  bool empty() const { return start >= end; }
  RowId size() const { return empty() ? 0 : end - start; }
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

}  // namespace vorlane
