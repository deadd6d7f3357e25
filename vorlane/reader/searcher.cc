/*
 * Builds searchers over opened segments and answers document lookups and index-wide statistics
 * from them. create puts everything into one constant Inner that copies share, with readers and
 * stores in the same order, so a segment ordinal picks matching entries from both. A lookup goes
 * to the one segment its address names, while the statistics add up a figure from each segment.
 * explain passes the searcher itself to the query's weight as the source of those statistics.
 */
#include "vorlane/reader/searcher.h"

namespace vorlane {

Result<Searcher> Searcher::create(Index index, std::vector<SegmentReader> readers,
                                  SearcherGeneration generation,
                                  const DocStoreCacheSetting& cache) {
  std::map<SegmentId, std::optional<Opstamp>> seen;
  for (const SegmentReader& reader : readers) {
    seen.emplace(reader.segment_id(), reader.delete_opstamp());
  }
  // The size test catches a segment passed twice: emplace keeps one entry per id, so two readers
  // of one segment leave 1 entry against 2 readers.
  VL_CHECK(seen == generation.segments && seen.size() == readers.size(),
           "Set of segments referenced by this Searcher and its SearcherGeneration must match");
  std::vector<StoreReader> stores;
  stores.reserve(readers.size());
  for (const SegmentReader& reader : readers) {
    VL_TRY_ASSIGN(StoreReader store, cache.shared ? reader.get_store_reader(*cache.shared)
                                                  : reader.get_store_reader(cache.num_blocks));
    stores.push_back(std::move(store));
  }
  // Copied out before the return statement moves `index` away.
  Schema schema = index.schema();
  return Searcher(
      std::make_shared<const Inner>(Inner{std::move(schema), std::move(index), std::move(readers),
                                          std::move(stores), std::move(generation)}));
}

const SegmentReader& Searcher::segment_reader(SegmentOrdinal ord) const {
  VL_CHECK(ord < inner_->readers.size(), "segment ordinal " + std::to_string(ord) +
                                             " outside a searcher of " +
                                             std::to_string(inner_->readers.size()) + " segments");
  return inner_->readers[ord];
}

const StoreReader& Searcher::store_reader(SegmentOrdinal ord) const {
  // Called for its bounds check alone; stores has one entry per reader.
  segment_reader(ord);
  return inner_->stores[ord];
}

uint64_t Searcher::num_docs() const {
  uint64_t n = 0;
  for (const SegmentReader& reader : inner_->readers) {
    n += reader.num_docs();
  }
  return n;
}

Result<VorlaneDocument> Searcher::doc(DocAddress address) const {
  return store_reader(address.segment_ord).get(address.doc_id);
}

Result<Explanation> Searcher::explain(const Query& query, DocAddress address) const {
  VL_TRY_ASSIGN(const WeightPtr weight, query.weight(ScoringSetting::enabled(*this, schema())));
  return weight->explain(segment_reader(address.segment_ord), address.doc_id);
}

Result<uint64_t> Searcher::total_num_docs() const {
  uint64_t n = 0;
  for (const SegmentReader& reader : inner_->readers) {
    // max_doc includes deleted documents: a segment of 10 with 3 deleted adds 10 here but 7 in
    // num_docs.
    n += reader.max_doc();
  }
  return n;
}

Result<uint64_t> Searcher::total_num_tokens(Field field) const {
  uint64_t n = 0;
  for (const SegmentReader& reader : inner_->readers) {
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(field));
    n += inverted->total_num_tokens();
  }
  return n;
}

// Segment figures of 4 and 2 give 6. The first segment that fails ends the sum, so no partial
// total is returned.
Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  uint64_t n = 0;
  for (const SegmentReader& reader : inner_->readers) {
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(term.field()));
    n += inverted->doc_freq(term);
  }
  return n;
}

}  // namespace vorlane
