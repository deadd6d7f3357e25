#pragma once

#include <concepts>
#include <span>
#include <utility>
#include <vector>

#include "vorlane/collector/doc_address.h"
#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/query/weight.h"
#include "vorlane/segment/segment_reader.h"

// The collector protocol: how a search gathers its result (its "fruit") segment by
// segment. A collector is a plain class with these members (checked by the concepts
// below, no base class needed):
//
//   class MyCollector {
//    public:
//     using Fruit = ...;                // the result of the whole search
//     using Child = MySegmentCollector; // the collector of one segment
//     Result<Child> for_segment(SegmentOrdinal ord, const SegmentReader& reader) const;
//     bool requires_scoring() const;    // whether matches need relevance scores
//     Result<Fruit> merge_fruits(std::vector<Child::Fruit> fruits) const;  // segment order
//     // Optional: replaces the default run of one segment (collect_segment below).
//     Result<Child::Fruit> collect_segment(const Weight&, SegmentOrdinal,
//                                          const SegmentReader&) const;
//     // Optional: runs every segment itself (in any order) and returns the whole fruit.
//     Result<Fruit> collect_segments(const Weight&, std::span<const SegmentReader>) const;
//   };
//
//   class MySegmentCollector {
//    public:
//     using Fruit = ...;
//     void collect(DocId doc, Score score);              // increasing doc order
//     void collect_block(std::span<const DocId> docs);   // optional: unscored blocks
//     Fruit harvest();                                   // called once, at the end
//   };
//
// Deleted documents never reach a segment collector. A collector object is used by one
// search at a time; its const members may run for several segments.
namespace vorlane {

template <typename S>
concept SegmentCollector = std::movable<S> && requires(S& s, DocId doc, Score score) {
  typename S::Fruit;
  s.collect(doc, score);
  { std::move(s).harvest() } -> std::convertible_to<typename S::Fruit>;
};

template <typename C>
concept Collector = requires(const C& c, SegmentOrdinal ord, const SegmentReader& reader,
                             std::vector<typename C::Child::Fruit> fruits) {
  typename C::Fruit;
  requires SegmentCollector<typename C::Child>;
  { c.for_segment(ord, reader) } -> std::same_as<Result<typename C::Child>>;
  { c.requires_scoring() } -> std::convertible_to<bool>;
  { c.merge_fruits(std::move(fruits)) } -> std::same_as<Result<typename C::Fruit>>;
};

template <Collector C>
using SegmentFruit = typename C::Child::Fruit;

// Hands a block of unscored documents to a segment collector: its collect_block when it
// has one, else collect(doc, 0) for each.
template <SegmentCollector S>
void collect_block(S& collector, std::span<const DocId> docs) {
  if constexpr (requires { collector.collect_block(docs); }) {
    collector.collect_block(docs);
  } else {
    for (const DocId doc : docs) {
      collector.collect(doc, 0.0f);
    }
  }
}

// The default run of one segment: makes the segment collector, visits the weight's
// matches (with scores when the collector requires them, else in blocks of doc ids),
// drops deleted documents, and harvests.
template <Collector C>
Result<SegmentFruit<C>> default_collect_segment(const C& collector, const Weight& weight,
                                                SegmentOrdinal segment_ord,
                                                const SegmentReader& reader) {
  VL_TRY_ASSIGN(typename C::Child child, collector.for_segment(segment_ord, reader));
  const AliveBitSet* alive = reader.alive_bitset();
  if (collector.requires_scoring()) {
    if (alive != nullptr) {
      VL_TRY(weight.for_each(reader, [&](DocId doc, Score score) {
        if (alive->is_alive(doc)) child.collect(doc, score);
      }));
    } else {
      VL_TRY(weight.for_each(reader, [&](DocId doc, Score score) { child.collect(doc, score); }));
    }
  } else if (alive != nullptr) {
    VL_TRY(weight.for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (const DocId doc : docs) {
        if (alive->is_alive(doc)) child.collect(doc, 0.0f);
      }
    }));
  } else {
    VL_TRY(weight.for_each_no_score(
        reader, [&](std::span<const DocId> docs) { vorlane::collect_block(child, docs); }));
  }
  return SegmentFruit<C>(std::move(child).harvest());
}

// Runs one segment: the collector's own collect_segment when it has one, else the default.
template <Collector C>
Result<SegmentFruit<C>> collect_segment(const C& collector, const Weight& weight,
                                        SegmentOrdinal segment_ord, const SegmentReader& reader) {
  if constexpr (requires { collector.collect_segment(weight, segment_ord, reader); }) {
    return collector.collect_segment(weight, segment_ord, reader);
  } else {
    return default_collect_segment(collector, weight, segment_ord, reader);
  }
}

}  // namespace vorlane
