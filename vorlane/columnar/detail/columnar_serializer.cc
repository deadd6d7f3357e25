/*
 * Encodes single columns and strings them together into a body that ends in a dictionary and a
 * trailer. Each encoded column is written through at once and only its byte range is remembered;
 * finish comes after the last column, since it writes those ranges out.
 */
#include "vorlane/columnar/detail/columnar_serializer.h"

#include <vector>

#include "vorlane/columnar/column_index.h"
#include "vorlane/columnar/column_values_writer.h"
#include "vorlane/columnar/columnar_format.h"

namespace vorlane::detail {

Result<void> serialize_column(std::span<const DocId> value_docs, std::span<const uint64_t> values,
                              uint32_t num_docs, Bytes& out) {
  VL_CHECK(value_docs.size() == values.size(), "one document per value");
  std::vector<DocId> docs;  // distinct documents with a value
  docs.reserve(value_docs.size());
  for (const DocId doc : value_docs) {
    VL_CHECK(doc < num_docs, "value of document " + std::to_string(doc) + " beyond the segment");
    // Repeats collapse here, so docs ending up shorter than value_docs is what reveals a
    // multivalued column below.
    if (docs.empty() || docs.back() != doc) {
      VL_CHECK(docs.empty() || docs.back() < doc, "column documents out of order");
      docs.push_back(doc);
    }
  }
  const size_t start = out.size();
  if (docs.size() < value_docs.size()) {
    put_u8(out, uint8_t(Cardinality::kMultivalued));
    // Document d owns the values from starts[d] up to starts[d + 1]: four documents with values at
    // 1, 1, 3 give 0, 0, 2, 2, 3.
    std::vector<uint64_t> starts(uint64_t(num_docs) + 1, 0);
    for (const DocId doc : value_docs) {
      ++starts[doc + 1];
    }
    for (size_t d = 1; d < starts.size(); ++d) {
      starts[d] += starts[d - 1];
    }
    VL_TRY(serialize_multivalued_index(starts, out));
  } else if (num_docs > 0 && docs.size() == num_docs) {
    // Full needs no index, as a document's id is also its value index. A segment of zero documents
    // takes the Optional branch instead.
    put_u8(out, uint8_t(Cardinality::kFull));
  } else {
    put_u8(out, uint8_t(Cardinality::kOptional));
    serialize_optional_index(docs, num_docs, out);
  }
  // Counts the cardinality byte along with the index payload.
  const uint32_t index_len = uint32_t(out.size() - start);
  VL_TRY(serialize_column_values(values, out));
  put_u32_le(out, index_len);
  return {};
}

Result<void> ColumnarSerializer::add_column(std::string_view key, ByteSpan column) {
  VL_TRY(out_.write(column));
  // Recorded only once the write has succeeded, so a failed column leaves neither an entry nor a
  // moved offset.
  dictionary_.insert(as_bytes(key), sstable::ByteRange{offset_, offset_ + column.size()});
  offset_ += column.size();
  return {};
}

Result<void> ColumnarSerializer::finish(uint32_t num_docs) {
  Bytes tail = dictionary_.finish();
  // Taken before the trailer fields join the same buffer, so it covers the dictionary alone.
  const uint64_t dictionary_len = tail.size();
  put_u64_le(tail, dictionary_len);
  put_u32_le(tail, num_docs);
  put_u32_le(tail, columnar::kColumnarFormatVersion);
  put_bytes(tail, ByteSpan(columnar::kColumnarMagic));
  return out_.write(tail);
}

}  // namespace vorlane::detail
