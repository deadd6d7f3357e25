#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "vorlane/vorlane.h"

#include "common/error.h"
#include "db/collectors.h"
#include "db/types.h"

namespace app {

// The per-day counts of all records of one scope, kept per segment. A committed segment
// never changes (its deletions come as a new delete opstamp), so the timeline of the empty
// query, asked on every page load, is counted once per segment and then only summed.
// Thread-safe.
class DayCountCache {
 public:
  // The counts of the live documents of `searcher` that `query` matches, each segment's
  // taken from the cache or counted and kept. Fails as the search does; a failure is not
  // kept. REQUIRES: `query` matches, in every segment, exactly the records of `scope`
  // (the empty query narrowed to `scope`).
  Result<DayCodeCounts> counts(const vorlane::Searcher& searcher, const vorlane::Query& query,
                               Scope scope);

  // Forgets every segment, for an index replaced as a whole.
  void clear();

  // The number of segment counts kept, for tests.
  size_t size() const;

  // A segment as one searcher sees it, and the scope counted.
  struct Key {
    vorlane::SegmentId segment;
    std::optional<vorlane::Opstamp> deletes;
    Scope scope;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  using Counts = std::shared_ptr<const DayCodeCounts>;

  // Used by the collector of counts().
  Counts find(const Key& key) const;
  // Keeps `counts`, and lets go of the segments `searcher` no longer holds: a segment that
  // has been merged away or cleared is never asked for again by a newer searcher.
  void insert(const Key& key, Counts counts, const vorlane::Searcher& searcher);

 private:
  mutable std::mutex mu_;
  std::map<Key, Counts> segments_;  // Guarded by mu_.
};

}  // namespace app
