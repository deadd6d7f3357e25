#include "vorlane/collector/top_docs.h"

namespace vorlane {

TopDocs TopDocs::with_limit(size_t limit) {
  if (limit == 0) VL_PANIC("Limit must be strictly greater than 0.");
  return TopDocs(limit);
}

Result<TopDocs::Child::Fruit> TopDocs::collect_segment(const Weight& weight,
                                                       SegmentOrdinal segment_ord,
                                                       const SegmentReader& reader) const {
  if (reader.alive_bitset() != nullptr) {
    return default_collect_segment(*this, weight, segment_ord, reader);
  }
  Child child(limit_ + offset_, segment_ord);
  VL_TRY(weight.for_each_pruning(
      std::numeric_limits<Score>::lowest(), reader, [&child](DocId doc, Score score) {
        child.top_.push(score, doc);
        return child.top_.threshold().value_or(std::numeric_limits<Score>::lowest());
      }));
  return std::move(child).harvest();
}

}  // namespace vorlane
