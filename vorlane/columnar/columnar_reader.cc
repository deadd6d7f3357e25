/*
 * Opens a columnar body and hands out its columns lazily. ColumnarReader::open works backwards
 * from the end: format footer, then trailer, then dictionary, with the columns being whatever
 * precedes it. Lookups by name, by name and type, or over everything turn dictionary entries into
 * DynamicColumnHandle objects, which hold just a byte slice, a type and the document count. The
 * contents of a column are first parsed in open_u64, so damage inside one surfaces there and not
 * when the body is opened.
 */
#include "vorlane/columnar/columnar_reader.h"

#include <cstring>

#include "vorlane/columnar/columnar_format.h"

namespace vorlane {
namespace {

using columnar::kTrailerLen;

Error corrupted(const std::string& what) {
  return Error::data_corrupted("columnar: " + what);
}

// Splits a column key into its name part and type.
Result<std::pair<std::string, ColumnType>> parse_key(ByteSpan key) {
  // The shortest valid key has two bytes: an empty name, the zero separator and the type code.
  if (key.size() < 2 || key[key.size() - 2] != 0) {
    return corrupted("malformed column key of " + std::to_string(key.size()) + " bytes");
  }
  const std::optional<ColumnType> type = column_type_from_code(key.back());
  if (!type) return corrupted("unknown column type code " + std::to_string(key.back()));
  return std::pair{std::string(as_string_view(key.first(key.size() - 2))), *type};
}

}  // namespace

Result<Column<uint64_t>> DynamicColumnHandle::open_u64() const {
  if (!is_numerical_column_type(type_)) {
    return Error::schema("column of type " + std::string(column_type_name(type_)) +
                         " does not hold numbers");
  }
  const ByteSpan bytes = bytes_.span();
  // Five bytes are the cardinality byte plus the trailing u32 length, the least that the reads
  // below touch.
  if (bytes.size() < 5) {
    return corrupted("column of " + std::to_string(bytes.size()) + " bytes is too short");
  }
  const uint32_t index_len = decode_u32_le(bytes.data() + bytes.size() - 4);
  // The length includes the cardinality byte, so it cannot be zero, and it doubles as the offset
  // where the values begin. A full column has length 1: its index slice [1, 1) is empty and its
  // values start at byte 1.
  if (index_len == 0 || index_len > bytes.size() - 4) {
    return corrupted("column index length " + std::to_string(index_len) + " in a column of " +
                     std::to_string(bytes.size()) + " bytes");
  }
  const std::optional<Cardinality> cardinality = cardinality_from_code(bytes[0]);
  if (!cardinality) return corrupted("unknown cardinality code " + std::to_string(bytes[0]));
  // Values are opened before the index because the index is opened against their count.
  VL_TRY_ASSIGN(ColumnValues values, ColumnValues::open(bytes_.slice(index_len, bytes.size() - 4)));
  VL_TRY_ASSIGN(ColumnIndex index, ColumnIndex::open(*cardinality, bytes_.slice(1, index_len),
                                                     num_docs_, values.num_vals()));
  return Column<uint64_t>(std::move(index), std::move(values));
}

Result<ColumnarReader> ColumnarReader::open(OwnedBytes data) {
  const ByteSpan bytes = data.span();
  // The size test must come first, as it guards the two reads from the last 8 bytes.
  if (bytes.size() < columnar::kFormatFooterLen ||
      decode_u32_le(bytes.data() + bytes.size() - 8) != columnar::kColumnarFormatVersion ||
      std::memcmp(bytes.data() + bytes.size() - 4, columnar::kColumnarMagic, 4) != 0) {
    return Error::data_corrupted("Invalid data");
  }
  if (bytes.size() < kTrailerLen) return corrupted("trailer is truncated");
  const uint8_t* trailer = bytes.data() + bytes.size() - kTrailerLen;
  const uint64_t dictionary_len = decode_u64_le(trailer);
  // Compared by subtracting from the body size, which the check above keeps from wrapping; adding
  // to a corrupt, huge length could overflow and pass.
  if (dictionary_len > bytes.size() - kTrailerLen) {
    return corrupted("dictionary of " + std::to_string(dictionary_len) + " bytes in a body of " +
                     std::to_string(bytes.size()));
  }
  const size_t dictionary_start = bytes.size() - kTrailerLen - dictionary_len;
  VL_TRY_ASSIGN(
      sstable::SSTable dictionary,
      sstable::SSTable::open(data.slice(dictionary_start, dictionary_start + dictionary_len)));
  ColumnarReader reader;
  reader.columns_ = data.slice_to(dictionary_start);
  reader.dictionary_ = std::make_shared<const sstable::SSTable>(std::move(dictionary));
  // The document count follows the 8-byte dictionary length in the trailer.
  reader.num_docs_ = decode_u32_le(trailer + 8);
  return reader;
}

Result<DynamicColumnHandle> ColumnarReader::handle(ColumnType type,
                                                   sstable::ByteRange range) const {
  // Dictionary ranges are relative to the start of the body, which is also where `columns_`
  // starts. They come from stored data, so a slice that fails is returned as an error.
  VL_TRY_ASSIGN(OwnedBytes bytes, columns_.checked_slice(range.start, range.end));
  return DynamicColumnHandle(type, std::move(bytes), num_docs_);
}

Result<std::vector<std::pair<std::string, DynamicColumnHandle>>> ColumnarReader::list_columns()
    const {
  // A default-constructed reader has no dictionary and behaves as a body without columns; the
  // other lookups do the same.
  if (!dictionary_) return std::vector<std::pair<std::string, DynamicColumnHandle>>();
  VL_TRY_ASSIGN(const std::vector<sstable::Entry> entries, dictionary_->entries());
  std::vector<std::pair<std::string, DynamicColumnHandle>> out;
  out.reserve(entries.size());
  for (const sstable::Entry& entry : entries) {
    VL_TRY_ASSIGN(auto key, parse_key(entry.key));
    VL_TRY_ASSIGN(DynamicColumnHandle column, handle(key.second, entry.value));
    out.emplace_back(std::move(key.first), std::move(column));
  }
  return out;
}

Result<std::vector<DynamicColumnHandle>> ColumnarReader::read_columns(std::string_view name) const {
  if (!dictionary_) return std::vector<DynamicColumnHandle>();
  // The prefix ends with the zero separator, so looking up "price" does not match the keys of
  // "price_old". What remains after it is the one type byte, giving one handle per type stored
  // under the name.
  const std::string prefix = columnar::column_key_prefix(name);
  VL_TRY_ASSIGN(const std::vector<sstable::Entry> entries, dictionary_->prefix(as_bytes(prefix)));
  std::vector<DynamicColumnHandle> out;
  for (const sstable::Entry& entry : entries) {
    // Longer names that merely start with `name` end their prefix with another byte.
    if (entry.key.size() != prefix.size() + 1) continue;
    VL_TRY_ASSIGN(const auto key, parse_key(entry.key));
    VL_TRY_ASSIGN(DynamicColumnHandle column, handle(key.second, entry.value));
    out.push_back(std::move(column));
  }
  return out;
}

Result<std::optional<DynamicColumnHandle>> ColumnarReader::column(std::string_view name,
                                                                  ColumnType type) const {
  if (!dictionary_) return std::optional<DynamicColumnHandle>();
  const std::string key = columnar::column_key(name, type);
  VL_TRY_ASSIGN(const std::optional<sstable::ByteRange> range, dictionary_->get(as_bytes(key)));
  // An absent column is a successful, empty result, which callers can tell apart from a failed
  // dictionary read.
  if (!range) return std::optional<DynamicColumnHandle>();
  VL_TRY_ASSIGN(DynamicColumnHandle column, handle(type, *range));
  return std::optional<DynamicColumnHandle>(std::move(column));
}

}  // namespace vorlane
