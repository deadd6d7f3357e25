#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorlane/columnar/column_type.h"

// The body of a ".fast" file (the managed directory appends its footer after it).
// Fixed-width integers are little-endian.
//
//   columnar     := column* dictionary u64(dictionary_len) u32(num_docs) format_footer
//   column       := u8(cardinality) index_payload column_values
//                   u32(1 + len(index_payload))
//   index_payload:= empty                        (full)
//                 | optional_index               (optional, optional_index_format.h)
//                 | column_values                (multivalued: num_docs + 1 start offsets)
//   column_values: column_values_format.h
//   dictionary   := sorted string table (sstable_format.h) from column key to the byte
//                   range of the column in this body; the columns are in key order,
//                   back to back from offset 0
//   column_key   := field name with each 0x00 byte replaced by '0', 0x00, u8(column type)
//   format_footer:= u32(kColumnarFormatVersion) kColumnarMagic
namespace vorlane::columnar {

inline constexpr uint32_t kColumnarFormatVersion = 1;
inline constexpr uint8_t kColumnarMagic[4] = {0x02, 0x71, 0x77, 0x42};
inline constexpr size_t kFormatFooterLen = 8;
inline constexpr size_t kTrailerLen = 8 + 4 + kFormatFooterLen;  // dictionary_len, num_docs

// The dictionary key of the column of `field_name` with `type`.
inline std::string column_key(std::string_view field_name, ColumnType type) {
  std::string key(field_name);
  for (char& c : key) {
    if (c == '\0') c = '0';
  }
  key.push_back('\0');
  key.push_back(char(type));
  return key;
}

// The key prefix shared by every column of `field_name`.
inline std::string column_key_prefix(std::string_view field_name) {
  std::string key = column_key(field_name, ColumnType::kI64);
  key.pop_back();
  return key;
}

}  // namespace vorlane::columnar
