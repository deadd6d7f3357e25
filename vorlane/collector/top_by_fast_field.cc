#include "vorlane/collector/top_by_fast_field.h"

#include "vorlane/columnar/column_window_stats.h"
#include "vorlane/fastfield/fast_field_readers.h"

namespace vorlane {
namespace detail {

FastFieldScorer FastFieldScorer::for_segment(const SegmentReader& reader,
                                             const FastFieldOrder& order) {
  FastFieldScorer scorer;
  // A segment without a readable column ranks every document by the missing value.
  if (auto column = reader.fast_fields().u64(order.field); column.ok()) {
    scorer.column_ = std::move(column).value();
  }
  scorer.order_ = order.order;
  scorer.missing_ = order.missing;
  scorer.cap_ = order.cap;
  scorer.window_docs_ = ColumnWindowStats::kWindowDocs;
  const size_t windows = ColumnWindowStats::windows_for(reader.max_doc());
  auto bounds = std::make_shared<std::vector<uint64_t>>(windows, scorer.feature(order.missing));
  if (scorer.column_) {
    const auto stats = reader.fast_field_window_stats(order.field);
    if (stats.ok() && (*stats)->num_windows() == windows) {
      // Features are monotone in the value (either way), so a window's extremes bound them.
      const ColumnWindowStats& s = **stats;
      for (size_t w = 0; w < windows; ++w) {
        uint64_t best = s.has_missing[w] ? scorer.feature(order.missing) : 0;
        if (s.has_values(w)) {
          best = std::max({best, scorer.feature(s.min[w]), scorer.feature(s.max[w])});
        }
        (*bounds)[w] = best;
      }
    } else {
      // Without statistics nothing can be skipped.
      bounds->assign(windows, std::numeric_limits<uint64_t>::max());
    }
  }
  scorer.bounds_ = std::move(bounds);
  return scorer;
}

}  // namespace detail

TopByFastField TopDocs::order_by_u64_field(FastFieldOrder order) const {
  return TopByFastField(limit_, offset_, std::move(order));
}

TopByFastField::TopByFastField(size_t limit, size_t offset, FastFieldOrder order)
    : top_(limit, offset,
           detail::FastFieldScorerFactory{std::make_shared<const FastFieldOrder>(order)}),
      order_(order.order),
      cap_(order.cap) {}

TopByFastField::Fruit TopByFastField::to_values(Fruit page) const {
  if (order_ == Order::kAsc) {
    for (auto& [feature, address] : page) {
      feature = cap_ - feature;
    }
  }
  return page;
}

Result<TopByFastField::Fruit> TopByFastField::merge_fruits(
    std::vector<Child::Fruit> segments) const {
  VL_TRY_ASSIGN(Fruit page, top_.merge_fruits(std::move(segments)));
  return to_values(std::move(page));
}

Result<TopByFastField::Fruit> TopByFastField::collect_segments(
    const Weight& weight, std::span<const SegmentReader> readers) const {
  VL_TRY_ASSIGN(Fruit page, top_.collect_segments(weight, readers));
  return to_values(std::move(page));
}

TopByFastFieldAndCount TopByFastField::with_count() const {
  return TopByFastFieldAndCount(*this);
}

TopByFastFieldAndCount::TopByFastFieldAndCount(TopByFastField top)
    : top_(std::move(top)), counted_(top_.top_.with_count()) {}

Result<TopByFastFieldAndCount::Fruit> TopByFastFieldAndCount::merge_fruits(
    std::vector<Child::Fruit> segments) const {
  VL_TRY_ASSIGN(Fruit fruit, counted_.merge_fruits(std::move(segments)));
  fruit.top = top_.to_values(std::move(fruit.top));
  return fruit;
}

Result<TopByFastFieldAndCount::Fruit> TopByFastFieldAndCount::collect_segments(
    const Weight& weight, std::span<const SegmentReader> readers) const {
  VL_TRY_ASSIGN(Fruit fruit, counted_.collect_segments(weight, readers));
  fruit.top = top_.to_values(std::move(fruit.top));
  return fruit;
}

}  // namespace vorlane
