#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vorlane/collector/collector.h"
#include "vorlane/collector/doc_address.h"
#include "vorlane/core/result.h"
#include "vorlane/index/index.h"
#include "vorlane/query/bm25.h"
#include "vorlane/query/query.h"
#include "vorlane/schema/document.h"
#include "vorlane/segment/segment_reader.h"
#include "vorlane/store/store_reader.h"

namespace vorlane {

// Where a searcher's document stores keep the blocks they decompress: `num_blocks` per
// segment, or, when `shared` is set, all segments in that one cache.
struct DocStoreCacheSetting {
  static constexpr size_t kDefaultNumBlocks = 100;

  size_t num_blocks = kDefaultNumBlocks;
  std::shared_ptr<const SharedBlockCache> shared;
};

// Which segments (and which of their deletions) a searcher sees, and when it was made.
struct SearcherGeneration {
  uint64_t generation_id = 0;  // counts the searchers made by one reader, from 0
  std::map<SegmentId, std::optional<Opstamp>> segments;  // segment id -> delete opstamp
};

// A consistent, immutable view of the committed segments of an index, and the place where
// queries run. Copies are cheap and share everything; a searcher keeps its segment files
// open as long as any copy lives, even after its reader has moved on. Thread-safe: any
// number of threads may search the same searcher at once.
class Searcher final : public Bm25StatisticsProvider {
 public:
  // A searcher over `readers` (in the index's segment order) with one document-store reader
  // per segment, caching blocks as `cache` says. The generation must name exactly the
  // readers' segments (a broken invariant otherwise). Fails with the store's errors.
  static Result<Searcher> create(Index index, std::vector<SegmentReader> readers,
                                 SearcherGeneration generation, const DocStoreCacheSetting& cache);

  const Schema& schema() const { return inner_->schema; }
  const Index& index() const { return inner_->index; }
  const SearcherGeneration& generation() const { return inner_->generation; }
  const std::vector<SegmentReader>& segment_readers() const { return inner_->readers; }
  // REQUIRES: ord < segment_readers().size().
  const SegmentReader& segment_reader(SegmentOrdinal ord) const;

  // The alive documents of all segments.
  uint64_t num_docs() const;
  // The stored document at `address`. A segment ordinal outside the searcher stops the
  // program; a doc id outside the segment fails as StoreReader::get does.
  Result<VorlaneDocument> doc(DocAddress address) const;
  const StoreReader& store_reader(SegmentOrdinal ord) const;

  // Runs `query` over every segment, in order, on the calling thread, and merges the
  // collector's segment results (a collector with a collect_segments member runs all
  // segments itself, in the order it prefers). Scores are computed only when the collector requires
  // them. Fails with the first error of the weight or of a segment.
  template <Collector C>
  Result<typename C::Fruit> search(const Query& query, const C& collector) const;
  // How the document at `address` scores for `query`; see Weight::explain.
  Result<Explanation> explain(const Query& query, DocAddress address) const;

  // BM25 statistics over all segments.
  Result<uint64_t> total_num_docs() const override;  // the sum of max_doc
  Result<uint64_t> total_num_tokens(Field field) const override;
  Result<uint64_t> doc_freq(const Term& term) const override;

 private:
  struct Inner {
    Schema schema;
    Index index;
    std::vector<SegmentReader> readers;
    std::vector<StoreReader> stores;
    SearcherGeneration generation;
  };
  explicit Searcher(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

template <Collector C>
Result<typename C::Fruit> Searcher::search(const Query& query, const C& collector) const {
  const ScoringSetting scoring = collector.requires_scoring()
                                     ? ScoringSetting::enabled(*this, schema())
                                     : ScoringSetting::disabled(schema());
  VL_TRY_ASSIGN(const WeightPtr weight, query.weight(scoring));
  if constexpr (requires { collector.collect_segments(*weight, segment_readers()); }) {
    return collector.collect_segments(*weight, segment_readers());
  }
  std::vector<SegmentFruit<C>> fruits;
  fruits.reserve(segment_readers().size());
  for (SegmentOrdinal ord = 0; ord < segment_readers().size(); ++ord) {
    VL_TRY_ASSIGN(SegmentFruit<C> fruit,
                  collect_segment(collector, *weight, ord, segment_readers()[ord]));
    fruits.push_back(std::move(fruit));
  }
  return collector.merge_fruits(std::move(fruits));
}

}  // namespace vorlane
