#include "db/collectors.h"

#include <algorithm>
#include <array>

#include "vorlane/query/doc_set.h"

namespace app {

std::optional<vorlane::Column<uint64_t>> optional_u64_column(const vorlane::SegmentReader& reader,
                                                             std::string_view name) {
  auto column = reader.fast_fields().u64(name);
  if (!column.ok()) return std::nullopt;
  return std::move(column).value();
}

namespace {

// Sorts the entries by key and adds up the counts of equal keys.
void sort_and_combine(DayCodeCounts& counts) {
  std::sort(counts.begin(), counts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (out != 0 && counts[out - 1].first == counts[i].first) {
      counts[out - 1].second += counts[i].second;
    } else {
      counts[out++] = counts[i];
    }
  }
  counts.resize(out);
}

bool is_full(const std::optional<vorlane::Column<uint64_t>>& column) {
  return column && column->index().kind() == vorlane::ColumnIndex::Kind::kFull;
}

}  // namespace

void SegmentCountCollector::collect(vorlane::DocId doc, vorlane::Score) {
  count(timeu_ ? timeu_->first_or_default(doc, 0) : 0,
        source_type_ ? source_type_->first_or_default(doc, 0) : 0);
}

void SegmentCountCollector::collect_block(std::span<const vorlane::DocId> docs) {
  if (!is_full(timeu_) || !is_full(source_type_) || docs.size() > vorlane::kDocBufferLen ||
      (!docs.empty() && docs.back() >= timeu_->num_vals()) ||
      (!docs.empty() && docs.back() >= source_type_->num_vals())) {
    for (const vorlane::DocId doc : docs) {
      collect(doc, 0.0f);
    }
    return;
  }
  // Every document has one value in each column, at the row of its id: read them in bulk.
  std::array<uint64_t, vorlane::kDocBufferLen> times;
  std::array<uint64_t, vorlane::kDocBufferLen> codes;
  timeu_->values().get_vals(docs, std::span(times).first(docs.size()));
  source_type_->values().get_vals(docs, std::span(codes).first(docs.size()));
  for (size_t i = 0; i < docs.size(); ++i) {
    count(times[i], codes[i]);
  }
}

void SegmentCountCollector::flush_run() {
  for (Slot& slot : run_) {
    if (slot.count != 0) counts_.emplace_back(DayCode{run_day_, slot.code}, slot.count);
    slot = Slot{};
  }
}

DayCodeCounts SegmentCountCollector::harvest() && {
  flush_run();
  sort_and_combine(counts_);
  return std::move(counts_);
}

vorlane::Result<SegmentCountCollector> DailyCount::for_segment(
    vorlane::SegmentOrdinal, const vorlane::SegmentReader& reader) const {
  return SegmentCountCollector(optional_u64_column(reader, "timeu"),
                               optional_u64_column(reader, "source_type"));
}

vorlane::Result<DayCodeCounts> DailyCount::merge_fruits(std::vector<DayCodeCounts> fruits) const {
  DayCodeCounts total;
  for (const DayCodeCounts& fruit : fruits) {
    total.insert(total.end(), fruit.begin(), fruit.end());
  }
  sort_and_combine(total);
  return total;
}

}  // namespace app
