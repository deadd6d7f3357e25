/*
 * Turns stored type and cardinality codes into enumerators, with nothing for an unknown code, and
 * names and classifies the column types.
 */
#include "vorlane/columnar/column_type.h"

namespace vorlane {

std::optional<ColumnType> column_type_from_code(uint8_t code) {
  // Comparing with the last enumerator is enough only while the codes run from 0 without gaps; a
  // type added after kDateTime must replace it here.
  if (code > uint8_t(ColumnType::kDateTime)) return std::nullopt;
  return ColumnType(code);
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::kI64:
      return "I64";
    case ColumnType::kU64:
      return "U64";
    case ColumnType::kF64:
      return "F64";
    case ColumnType::kBytes:
      return "Bytes";
    case ColumnType::kStr:
      return "Str";
    case ColumnType::kBool:
      return "Bool";
    case ColumnType::kIpAddr:
      return "IpAddr";
    case ColumnType::kDateTime:
      return "DateTime";
  }
  // Reached only by a value that is no enumerator, as the switch handles each of them.
  return "?";
}

bool is_numerical_column_type(ColumnType type) {
  switch (type) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64:
    case ColumnType::kBool:
    case ColumnType::kDateTime:
      return true;
    case ColumnType::kBytes:
    case ColumnType::kStr:
    case ColumnType::kIpAddr:
      return false;
  }
  return false;
}

std::optional<Cardinality> cardinality_from_code(uint8_t code) {
  // Relies on kMultivalued staying the largest code.
  if (code > uint8_t(Cardinality::kMultivalued)) return std::nullopt;
  return Cardinality(code);
}

}  // namespace vorlane
