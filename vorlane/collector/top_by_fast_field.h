#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorlane/collector/top_docs.h"
#include "vorlane/collector/window_bounds.h"
#include "vorlane/columnar/column.h"
#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/index/index_settings.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {

// How documents rank by a u64 fast field. A document's sort value is its first value of
// `field`, `missing` when it has none (or its segment has no such column), and `cap` for
// any value above `cap`: values at or above the cap tie, and ties go by ascending address.
struct FastFieldOrder {
  std::string field;
  Order order = Order::kDesc;
  uint64_t missing = 0;
  uint64_t cap = std::numeric_limits<uint64_t>::max();
};

namespace detail {

// The ranking feature of the documents of one segment under a FastFieldOrder (larger ranks
// first), with an upper bound per window of documents so that a search can skip windows
// that cannot reach its page.
class FastFieldScorer {
 public:
  static FastFieldScorer for_segment(const SegmentReader& reader, const FastFieldOrder& order);

  uint64_t operator()(DocId doc) const {
    return feature(column_ ? column_->first_or_default(doc, missing_) : missing_);
  }
  WindowBounds<uint64_t> window_bounds() const { return {window_docs_, *bounds_}; }

  // The feature of a sort value: the value, or its distance below the cap when ascending.
  static uint64_t feature(uint64_t value, Order order, uint64_t cap) {
    const uint64_t capped = std::min(value, cap);
    return order == Order::kAsc ? cap - capped : capped;
  }

 private:
  uint64_t feature(uint64_t value) const { return feature(value, order_, cap_); }

  std::optional<Column<uint64_t>> column_;
  Order order_ = Order::kDesc;
  uint64_t missing_ = 0;
  uint64_t cap_ = 0;
  uint32_t window_docs_ = 0;
  std::shared_ptr<const std::vector<uint64_t>> bounds_;
};

struct FastFieldScorerFactory {
  std::shared_ptr<const FastFieldOrder> order;
  FastFieldScorer operator()(const SegmentReader& reader) const {
    return FastFieldScorer::for_segment(reader, *order);
  }
};

using FastFieldTop = CustomScoreTopCollector<FastFieldScorerFactory>;
using FastFieldTopAndCount = CustomScoreTopAndCountCollector<FastFieldScorerFactory>;

}  // namespace detail

class TopByFastFieldAndCount;

// The top documents of a search by a u64 fast field (see TopDocs::order_by_u64_field): at
// most `limit` (sort value, address) pairs in the order's direction after skipping the
// `offset` first, equal sort values by ascending address. Does not require scoring. Runs
// every segment itself, skipping the windows of documents whose values cannot reach the
// page, so a page by a field that grows with the document order reads a few windows.
class TopByFastField {
 public:
  using Fruit = std::vector<std::pair<uint64_t, DocAddress>>;
  using Child = detail::FastFieldTop::Child;

  TopByFastField(size_t limit, size_t offset, FastFieldOrder order);

  Result<Child> for_segment(SegmentOrdinal segment_ord, const SegmentReader& reader) const {
    return top_.for_segment(segment_ord, reader);
  }
  bool requires_scoring() const { return false; }
  Result<Fruit> merge_fruits(std::vector<Child::Fruit> segments) const;
  Result<Fruit> collect_segments(const Weight& weight,
                                 std::span<const SegmentReader> readers) const;

  // The same page together with the number of all matches, in one search: segments read
  // whole for the page are counted on the way.
  TopByFastFieldAndCount with_count() const;

 private:
  friend class TopByFastFieldAndCount;
  // Turns a page of features back into sort values.
  Fruit to_values(Fruit page) const;

  detail::FastFieldTop top_;
  Order order_;
  uint64_t cap_;
};

// TopByFastField::with_count: the page and the number of all matches.
class TopByFastFieldAndCount {
 public:
  using Fruit = TopAndCount<uint64_t>;
  using Child = detail::FastFieldTopAndCount::Child;

  explicit TopByFastFieldAndCount(TopByFastField top);

  Result<Child> for_segment(SegmentOrdinal segment_ord, const SegmentReader& reader) const {
    return counted_.for_segment(segment_ord, reader);
  }
  bool requires_scoring() const { return false; }
  Result<Fruit> merge_fruits(std::vector<Child::Fruit> segments) const;
  Result<Fruit> collect_segments(const Weight& weight,
                                 std::span<const SegmentReader> readers) const;

 private:
  TopByFastField top_;
  detail::FastFieldTopAndCount counted_;
};

}  // namespace vorlane
