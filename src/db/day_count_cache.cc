/*
 * Counts matching records per day, one segment at a time, and reuses the counts of segments
 * already seen. DayCountCache::counts runs a search with CachedDailyCount, which looks each
 * segment up, counts it on a miss, stores the result and finally merges all parts. The mutex
 * guards only the map and is not held while counting, so two searches may count the same segment
 * at once; the later insert then replaces the earlier.
 */
#include "db/day_count_cache.h"

#include <utility>
#include <vector>

namespace app {
namespace {

// The segment collector of CachedDailyCount: counts as the scan does, into counts the
// cache can share.
class SharedSegmentCount {
 public:
  using Fruit = DayCountCache::Counts;
  explicit SharedSegmentCount(SegmentCountCollector inner) : inner_(std::move(inner)) {}
  void collect(vorlane::DocId doc, vorlane::Score score) { inner_.collect(doc, score); }
  void collect_block(std::span<const vorlane::DocId> docs) { inner_.collect_block(docs); }
  // Shared and const, so the cache and running searches can hold the same counts, and an entry
  // dropped from the map lives on until its last user is done.
  Fruit harvest() && { return std::make_shared<const DayCodeCounts>(std::move(inner_).harvest()); }

 private:
  SegmentCountCollector inner_;
};

// DailyCount with each segment's counts taken from the cache when it holds them.
class CachedDailyCount {
 public:
  using Fruit = DayCodeCounts;
  using Child = SharedSegmentCount;

  CachedDailyCount(DayCountCache& cache, const vorlane::Searcher& searcher, Scope scope)
      : cache_(cache), searcher_(searcher), scope_(scope) {}

  vorlane::Result<Child> for_segment(vorlane::SegmentOrdinal ord,
                                     const vorlane::SegmentReader& reader) const {
    VL_TRY_ASSIGN(SegmentCountCollector inner, DailyCount().for_segment(ord, reader));
    return Child(std::move(inner));
  }
  bool requires_scoring() const { return false; }

  vorlane::Result<DayCountCache::Counts> collect_segment(
      const vorlane::Weight& weight, vorlane::SegmentOrdinal ord,
      const vorlane::SegmentReader& reader) const {
    // The query is not part of the key, which is why counts() demands one that matches exactly the
    // scope's records. New deletions change the opstamp, so older counts no longer match.
    const DayCountCache::Key key{reader.segment_id(), reader.delete_opstamp(), scope_};
    // Null means not cached; a segment without matches is kept as a pointer to its counts and
    // still hits.
    if (DayCountCache::Counts found = cache_.find(key)) return found;
    VL_TRY_ASSIGN(DayCountCache::Counts counts,
                  vorlane::default_collect_segment(*this, weight, ord, reader));
    cache_.insert(key, counts, searcher_);
    return counts;
  }

  vorlane::Result<Fruit> merge_fruits(std::vector<DayCountCache::Counts> fruits) const {
    std::vector<const DayCodeCounts*> parts;
    parts.reserve(fruits.size());
    // The raw pointers borrow from `fruits`, which keeps the counts alive until the merge returns.
    for (const DayCountCache::Counts& fruit : fruits)
      parts.push_back(fruit.get());
    return merge_day_code_counts(parts);
  }

 private:
  DayCountCache& cache_;
  const vorlane::Searcher& searcher_;
  Scope scope_;
};

}  // namespace

Result<DayCodeCounts> DayCountCache::counts(const vorlane::Searcher& searcher,
                                            const vorlane::Query& query, Scope scope) {
  APP_TRY_ASSIGN_CTX(DayCodeCounts counts,
                     searcher.search(query, CachedDailyCount(*this, searcher, scope)),
                     "failed to query");
  return counts;
}

void DayCountCache::clear() {
  std::scoped_lock lock(mu_);
  segments_.clear();
}

size_t DayCountCache::size() const {
  std::scoped_lock lock(mu_);
  return segments_.size();
}

DayCountCache::Counts DayCountCache::find(const Key& key) const {
  std::scoped_lock lock(mu_);
  const auto it = segments_.find(key);
  return it == segments_.end() ? nullptr : it->second;
}

void DayCountCache::insert(const Key& key, Counts counts, const vorlane::Searcher& searcher) {
  const auto& current = searcher.generation().segments;
  std::scoped_lock lock(mu_);
  // A search still running on an older searcher may put an old segment back; the next
  // segment counted by a newer one lets go of it again.
  std::erase_if(segments_, [&](const auto& entry) {
    const auto it = current.find(entry.first.segment);
    return it == current.end() || it->second != entry.first.deletes;
  });
  segments_.insert_or_assign(key, std::move(counts));
}

}  // namespace app
