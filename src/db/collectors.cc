#include "db/collectors.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "vorlane/query/doc_set.h"

namespace app {

std::optional<vorlane::Column<uint64_t>> optional_u64_column(const vorlane::SegmentReader& reader,
                                                             std::string_view name) {
  auto column = reader.fast_fields().u64(name);
  if (!column.ok()) return std::nullopt;
  return std::move(column).value();
}

namespace {

bool key_less(const DayCodeCounts::value_type& a, const DayCodeCounts::value_type& b) {
  return a.first < b.first;
}

// Adds up the counts of equal keys that stand next to each other.
void combine_adjacent(DayCodeCounts& counts) {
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

// Sorts the entries by key and adds up the counts of equal keys. Posts added in time order
// give a segment's entries in a few ascending runs (one per segment merged into it): those
// are merged, and only entries in no order at all are sorted.
void sort_and_combine(DayCodeCounts& counts) {
  constexpr size_t kMaxRuns = 16;
  std::vector<size_t> run_starts;
  for (size_t i = 1; i < counts.size() && run_starts.size() <= kMaxRuns; ++i) {
    if (key_less(counts[i], counts[i - 1])) run_starts.push_back(i);
  }
  if (run_starts.size() > kMaxRuns) {
    std::sort(counts.begin(), counts.end(), key_less);
  } else {
    // The sorted front grows by one run at a time.
    for (size_t r = 0; r < run_starts.size(); ++r) {
      const size_t end = r + 1 < run_starts.size() ? run_starts[r + 1] : counts.size();
      std::inplace_merge(counts.begin(), counts.begin() + long(run_starts[r]),
                         counts.begin() + long(end), key_less);
    }
  }
  combine_adjacent(counts);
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
  // In key order, so that the counts of a segment in time order need no sorting.
  if (run_[1].count != 0 && (run_[0].count == 0 || run_[1].code < run_[0].code)) {
    std::swap(run_[0], run_[1]);
  }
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

DayCodeCounts merge_day_code_counts(std::span<const DayCodeCounts* const> parts) {
  // Each part is sorted by key with each key once: merged one after another.
  DayCodeCounts total;
  DayCodeCounts merged;
  for (const DayCodeCounts* part : parts) {
    merged.clear();
    merged.reserve(total.size() + part->size());
    std::merge(total.begin(), total.end(), part->begin(), part->end(), std::back_inserter(merged),
               key_less);
    combine_adjacent(merged);
    std::swap(total, merged);
  }
  return total;
}

vorlane::Result<DayCodeCounts> DailyCount::merge_fruits(std::vector<DayCodeCounts> fruits) const {
  std::vector<const DayCodeCounts*> parts;
  parts.reserve(fruits.size());
  for (const DayCodeCounts& fruit : fruits)
    parts.push_back(&fruit);
  return merge_day_code_counts(parts);
}

}  // namespace app
