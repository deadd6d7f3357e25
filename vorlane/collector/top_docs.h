#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorlane/collector/collector.h"
#include "vorlane/collector/detail/window_top.h"
#include "vorlane/collector/top_n_computer.h"
#include "vorlane/collector/window_bounds.h"

namespace vorlane {

namespace detail {

template <typename T>
struct UnwrapResult {
  using type = T;
};
template <typename T>
struct UnwrapResult<Result<T>> {
  using type = T;
};

// Keeps the best limit + offset entries of every segment, then the page [offset,
// offset + limit) of the merged order (feature descending, then address ascending).
template <typename Feature>
std::vector<std::pair<Feature, DocAddress>> merge_top_fruits(
    std::vector<std::vector<std::pair<Feature, DocAddress>>> segments, size_t limit,
    size_t offset) {
  TopNComputer<Feature, DocAddress> top(limit + offset);
  for (const auto& segment : segments) {
    for (const auto& [feature, address] : segment) {
      top.push(feature, address);
    }
  }
  return into_page(std::move(top), offset);
}

template <typename Feature>
std::vector<std::pair<Feature, DocAddress>> harvest_top(TopNComputer<Feature, DocId>&& top,
                                                        SegmentOrdinal segment_ord) {
  std::vector<std::pair<Feature, DocAddress>> out;
  for (const auto& entry : std::move(top).into_sorted_vec()) {
    out.emplace_back(entry.feature, DocAddress{segment_ord, entry.doc});
  }
  return out;
}

}  // namespace detail

template <typename ScorerFactory>
class CustomScoreTopCollector;
template <typename ScorerFactory>
class CustomScoreTopAndCountCollector;
class TopByFastField;  // top_by_fast_field.h
struct FastFieldOrder;

// A page of top documents and the number of all matches.
template <typename Feature>
struct TopAndCount {
  std::vector<std::pair<Feature, DocAddress>> top;
  uint64_t count = 0;
};

// The top documents of a search: at most `limit` (score, address) pairs, best first,
// after skipping the `offset` best. By relevance (requires scoring), by a u64 fast field
// (order_by_u64_field), or, through custom_score, by a score that the caller computes per
// document:
//
//   TopDocs::with_limit(10).and_offset(20).custom_score(
//       [](const SegmentReader& reader) {
//         Column<uint64_t> column = ...;  // per segment
//         return [column](DocId doc) { return column.first_or_default(doc, 0); };
//       });
//
// Equal scores are ordered by ascending address, so pages never overlap.
class TopDocs {
 public:
  using Fruit = std::vector<std::pair<Score, DocAddress>>;

  class Child {
   public:
    using Fruit = std::vector<std::pair<Score, DocAddress>>;
    Child(size_t top_n, SegmentOrdinal segment_ord) : top_(top_n), segment_ord_(segment_ord) {}
    void collect(DocId doc, Score score) { top_.push(score, doc); }
    Fruit harvest() && { return detail::harvest_top(std::move(top_), segment_ord_); }

   private:
    friend class TopDocs;
    TopNComputer<Score, DocId> top_;
    SegmentOrdinal segment_ord_;
  };

  // A limit of 0 stops the program ("Limit must be strictly greater than 0.").
  static TopDocs with_limit(size_t limit);
  TopDocs and_offset(size_t offset) const {
    TopDocs copy = *this;
    copy.offset_ = offset;
    return copy;
  }
  // The collector whose scores come from `factory`: called once per segment with the
  // segment reader, it returns a function from doc id to a score (larger ranks first),
  // or a Result of one (an error ends the search). The custom collector does not require
  // relevance scoring.
  template <typename ScorerFactory>
  CustomScoreTopCollector<ScorerFactory> custom_score(ScorerFactory factory) const {
    return CustomScoreTopCollector<ScorerFactory>(limit_, offset_, std::move(factory));
  }
  // The collector ranking by a u64 fast field, in either direction (top_by_fast_field.h,
  // which callers include).
  TopByFastField order_by_u64_field(FastFieldOrder order) const;

  size_t limit() const { return limit_; }
  size_t offset() const { return offset_; }

  Result<Child> for_segment(SegmentOrdinal segment_ord, const SegmentReader&) const {
    return Child(limit_ + offset_, segment_ord);
  }
  bool requires_scoring() const { return true; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segments) const {
    return detail::merge_top_fruits(std::move(segments), limit_, offset_);
  }
  // Lets the weight skip documents (and blocks) that cannot enter the segment's top.
  Result<Child::Fruit> collect_segment(const Weight& weight, SegmentOrdinal segment_ord,
                                       const SegmentReader& reader) const;

 private:
  explicit TopDocs(size_t limit) : limit_(limit) {}

  size_t limit_;
  size_t offset_ = 0;
};

// TopDocs with caller-computed scores (see TopDocs::custom_score).
template <typename ScorerFactory>
class CustomScoreTopCollector {
  using FactoryResult = std::invoke_result_t<const ScorerFactory&, const SegmentReader&>;

 public:
  using SegmentScorer = typename detail::UnwrapResult<FactoryResult>::type;
  using Feature = std::decay_t<std::invoke_result_t<SegmentScorer&, DocId>>;
  using Fruit = std::vector<std::pair<Feature, DocAddress>>;

  class Child {
   public:
    using Fruit = std::vector<std::pair<Feature, DocAddress>>;
    Child(SegmentScorer scorer, size_t top_n, SegmentOrdinal segment_ord)
        : scorer_(std::move(scorer)), top_(top_n), segment_ord_(segment_ord) {}
    void collect(DocId doc, Score) { top_.push(scorer_(doc), doc); }
    void collect_block(std::span<const DocId> docs) {
      for (const DocId doc : docs) {
        top_.push(scorer_(doc), doc);
      }
    }
    Fruit harvest() && { return detail::harvest_top(std::move(top_), segment_ord_); }

   private:
    SegmentScorer scorer_;
    TopNComputer<Feature, DocId> top_;
    SegmentOrdinal segment_ord_;
  };

  CustomScoreTopCollector(size_t limit, size_t offset, ScorerFactory factory)
      : limit_(limit), offset_(offset), factory_(std::move(factory)) {}

  Result<Child> for_segment(SegmentOrdinal segment_ord, const SegmentReader& reader) const {
    if constexpr (std::is_same_v<FactoryResult, SegmentScorer>) {
      return Child(factory_(reader), limit_ + offset_, segment_ord);
    } else {
      VL_TRY_ASSIGN(SegmentScorer scorer, factory_(reader));
      return Child(std::move(scorer), limit_ + offset_, segment_ord);
    }
  }
  bool requires_scoring() const { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segments) const {
    return detail::merge_top_fruits(std::move(segments), limit_, offset_);
  }
  // With scorers that bound their values per window of documents, the search runs all
  // segments here and skips what cannot reach the page (same page as the plain run).
  Result<Fruit> collect_segments(const Weight& weight, std::span<const SegmentReader> readers)
      const requires WindowBoundedScorer<SegmentScorer, Feature> {
    return detail::collect_top_by_windows<Feature, SegmentScorer>(
        weight, readers, limit_, offset_,
        [this](const SegmentReader& reader) { return make_scorer(reader); });
  }
  // The same page together with the number of all matches, in one search: segments read
  // whole for the page are counted on the way.
  CustomScoreTopAndCountCollector<ScorerFactory> with_count() const {
    return CustomScoreTopAndCountCollector<ScorerFactory>(*this);
  }
  Result<SegmentScorer> make_scorer(const SegmentReader& reader) const { return factory_(reader); }
  size_t limit() const { return limit_; }
  size_t offset() const { return offset_; }

 private:
  size_t limit_;
  size_t offset_;
  ScorerFactory factory_;
};

// CustomScoreTopCollector::with_count.
template <typename ScorerFactory>
class CustomScoreTopAndCountCollector {
  using Top = CustomScoreTopCollector<ScorerFactory>;

 public:
  using Feature = typename Top::Feature;
  using SegmentScorer = typename Top::SegmentScorer;
  using Fruit = TopAndCount<Feature>;

  class Child {
   public:
    using Fruit = TopAndCount<Feature>;
    explicit Child(typename Top::Child top) : top_(std::move(top)) {}
    void collect(DocId doc, Score score) {
      ++count_;
      top_.collect(doc, score);
    }
    void collect_block(std::span<const DocId> docs) {
      count_ += docs.size();
      top_.collect_block(docs);
    }
    Fruit harvest() && { return Fruit{std::move(top_).harvest(), count_}; }

   private:
    typename Top::Child top_;
    uint64_t count_ = 0;
  };

  explicit CustomScoreTopAndCountCollector(Top top) : top_(std::move(top)) {}

  Result<Child> for_segment(SegmentOrdinal segment_ord, const SegmentReader& reader) const {
    VL_TRY_ASSIGN(typename Top::Child top, top_.for_segment(segment_ord, reader));
    return Child(std::move(top));
  }
  bool requires_scoring() const { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segments) const {
    Fruit merged;
    std::vector<typename Top::Fruit> tops;
    for (Fruit& segment : segments) {
      merged.count += segment.count;
      tops.push_back(std::move(segment.top));
    }
    VL_TRY_ASSIGN(merged.top, top_.merge_fruits(std::move(tops)));
    return merged;
  }
  Result<Fruit> collect_segments(const Weight& weight, std::span<const SegmentReader> readers)
      const requires WindowBoundedScorer<SegmentScorer, Feature> {
    Fruit fruit;
    const auto make_scorer = [this](const SegmentReader& reader) {
      return top_.make_scorer(reader);
    };
    auto top = detail::collect_top_by_windows<Feature, SegmentScorer>(
        weight, readers, top_.limit(), top_.offset(), make_scorer, &fruit.count);
    if (!top.ok()) return std::move(top).error();
    fruit.top = std::move(top).value();
    return fruit;
  }

 private:
  Top top_;
};

}  // namespace vorlane
