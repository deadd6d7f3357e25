// Fuzzer for the fast fields of a segment: the columnar file, its dictionary (a sorted
// string table), the column values with their codecs and the optional index. Every input
// must open or fail with an error; an opened file is read the way sorting, paging, range
// filters and daily counts read it, without a crash, an over-read, a hang or UB.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "vorlane/columnar/column_values.h"
#include "vorlane/columnar/column_window_stats.h"
#include "vorlane/columnar/columnar_reader.h"
#include "vorlane/columnar/optional_index.h"
#include "vorlane/sstable/sstable.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

// Documents and rows visited per column: counts come from the input.
constexpr uint32_t kMaxRows = 1 << 15;

using fuzz::check;

void read_values(const ColumnValues& values) {
  const RowId n = std::min<RowId>(values.num_vals(), kMaxRows);
  for (RowId row = 0; row < n; ++row)
    (void)values.get_val(row);
  std::vector<uint64_t> range(std::min<RowId>(n, 600));
  values.get_range(0, range);
  std::vector<RowId> rows;
  const uint64_t mid = values.min_value() + (values.max_value() - values.min_value()) / 2;
  values.get_row_ids_for_value_range(ValueRange{values.min_value(), mid}, RowRange{0, n}, rows);
  for (const RowId row : rows)
    check(row < values.num_vals(), "a range filter gave a row past the values");
}

void read_column(const Column<uint64_t>& column) {
  read_values(column.values());
  const DocId n = std::min<DocId>(column.num_docs(), kMaxRows);
  std::vector<uint64_t> out;
  for (DocId doc = 0; doc < n + 2; ++doc) {
    (void)column.first(doc);
    out.clear();
    if (doc < 64) column.values_for_doc(doc, out);
  }
  std::vector<DocId> docs;
  column.get_docids_for_u64_range(ValueRange{}, 0, n, docs);
  for (const DocId doc : docs)
    check(doc < column.num_docs(), "a range filter gave a document past the column");
  // The sort statistics every search of a segment computes on first use.
  (void)ColumnWindowStats::compute(column, n);
}

void fuzz_columnar(const OwnedBytes& data) {
  const Result<ColumnarReader> reader = ColumnarReader::open(data);
  if (!reader.ok()) return;
  const auto columns = reader->list_columns();
  if (!columns.ok()) return;
  for (const auto& [name, handle] : *columns) {
    const Result<Column<uint64_t>> column = handle.open_u64();
    if (column.ok()) read_column(*column);
    (void)reader->read_columns(name);
  }
  (void)reader->column("timeu", ColumnType::kU64);
}

void fuzz_sstable(const OwnedBytes& data) {
  const Result<sstable::SSTable> table = sstable::SSTable::open(data);
  if (!table.ok()) return;
  const auto entries = table->entries();
  if (!entries.ok()) return;
  for (size_t i = 0; i < entries->size() && i < 256; ++i) {
    const Bytes& key = (*entries)[i].key;
    (void)table->get(key);
    (void)table->prefix(ByteSpan(key).first(key.size() / 2));
  }
  (void)table->get(as_bytes("timeu"));
  (void)table->prefix(ByteSpan());
}

void fuzz_optional_index(const OwnedBytes& data) {
  const Result<OptionalIndex> index = OptionalIndex::open(data);
  if (!index.ok()) return;
  const uint32_t rows = std::min<uint32_t>(index->num_rows(), kMaxRows);
  std::vector<RowId> ranks;
  for (DocId doc = 0; doc < rows + 2; ++doc) {
    const bool member = index->contains(doc);
    const std::optional<RowId> rank = index->rank_if_exists(doc);
    check(member == rank.has_value(), "contains and rank_if_exists disagree");
    (void)index->rank(doc);
    if (rank) {
      check(*rank < index->num_non_nulls(), "a rank past the members");
      check(index->select(*rank) == doc, "select does not invert rank");
      ranks.push_back(*rank);
    }
  }
  std::vector<DocId> docs;
  index->select_batch(ranks, docs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fuzz::ModeInput> input =
      fuzz::split_mode(data, size, fuzz::columnar_mode::kCount);
  if (!input) return 0;
  const OwnedBytes& bytes = input->bytes;
  switch (input->mode) {
    case fuzz::columnar_mode::kColumnar:
      fuzz_columnar(bytes);
      break;
    case fuzz::columnar_mode::kSSTable:
      fuzz_sstable(bytes);
      break;
    case fuzz::columnar_mode::kColumnValues: {
      const Result<ColumnValues> values = ColumnValues::open(bytes);
      if (values.ok()) read_values(*values);
      break;
    }
    case fuzz::columnar_mode::kOptionalIndex:
      fuzz_optional_index(bytes);
      break;
  }
  return 0;
}
