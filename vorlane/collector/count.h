#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vorlane/collector/collector.h"

namespace vorlane {

// Counts the matching alive documents. Does not require scoring.
class Count {
 public:
  class Child {
   public:
    using Fruit = uint64_t;
    void collect(DocId, Score) { ++count_; }
    void collect_block(std::span<const DocId> docs) { count_ += docs.size(); }
    Fruit harvest() const { return count_; }

   private:
    uint64_t count_ = 0;
  };
  using Fruit = uint64_t;

  Result<Child> for_segment(SegmentOrdinal, const SegmentReader&) const { return Child(); }
  bool requires_scoring() const { return false; }
  // The weight counts a segment itself: a term without deletions answers with its document
  // frequency and "all" with the number of alive documents, without visiting every match.
  Result<uint64_t> collect_segment(const Weight& weight, SegmentOrdinal,
                                   const SegmentReader& reader) const {
    VL_TRY_ASSIGN(const uint32_t count, weight.count(reader));
    return uint64_t{count};
  }
  Result<Fruit> merge_fruits(std::vector<uint64_t> counts) const {
    uint64_t total = 0;
    for (const uint64_t n : counts) {
      total += n;
    }
    return total;
  }
};

// Gathers the addresses of all matching alive documents. Does not require scoring.
class DocSetCollector {
 public:
  class Child {
   public:
    using Fruit = std::vector<DocAddress>;
    explicit Child(SegmentOrdinal segment_ord) : segment_ord_(segment_ord) {}
    void collect(DocId doc, Score) { docs_.push_back(DocAddress{segment_ord_, doc}); }
    Fruit harvest() && { return std::move(docs_); }

   private:
    SegmentOrdinal segment_ord_;
    std::vector<DocAddress> docs_;
  };
  // In segment order, then doc order.
  using Fruit = std::vector<DocAddress>;

  Result<Child> for_segment(SegmentOrdinal segment_ord, const SegmentReader&) const {
    return Child(segment_ord);
  }
  bool requires_scoring() const { return false; }
  Result<Fruit> merge_fruits(std::vector<std::vector<DocAddress>> segments) const {
    Fruit all;
    for (std::vector<DocAddress>& docs : segments) {
      all.insert(all.end(), docs.begin(), docs.end());
    }
    return all;
  }
};

}  // namespace vorlane
