#pragma once

#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "vorlane/core/result.h"
#include "vorlane/index/segment_id.h"
#include "vorlane/index/segment_meta.h"

namespace vorlane {

// A finished segment as the segment updater tracks it. The program never deletes
// documents, so an entry is its meta alone.
class SegmentEntry {
 public:
  explicit SegmentEntry(SegmentMeta meta) : meta_(std::move(meta)) {}

  SegmentId segment_id() const { return meta_.id(); }
  const SegmentMeta& meta() const { return meta_; }

 private:
  SegmentMeta meta_;
};

// Segment entries by id. Not thread-safe.
class SegmentRegister {
 public:
  void add(SegmentEntry entry) { entries_.insert_or_assign(entry.segment_id(), std::move(entry)); }
  bool contains(SegmentId id) const { return entries_.contains(id); }
  bool contains_all(const std::vector<SegmentId>& ids) const;
  void remove(SegmentId id) { entries_.erase(id); }
  // REQUIRES: contains(id).
  const SegmentEntry& get(SegmentId id) const { return entries_.at(id); }
  void clear() { entries_.clear(); }
  std::vector<SegmentEntry> entries() const;
  std::vector<SegmentMeta> metas() const;
  // The metas of the segments that are not in `excluded`.
  std::vector<SegmentMeta> metas_except(const std::set<SegmentId>& excluded) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<SegmentId, SegmentEntry> entries_;
};

// The segments of an index writer: the committed ones (those of the last commit) and
// the uncommitted ones (finished since). Thread-safe: the segment updater changes the
// registers, other threads may read them.
class SegmentManager {
 public:
  explicit SegmentManager(const std::vector<SegmentMeta>& committed);

  // A new segment joins the uncommitted ones.
  void add_segment(SegmentEntry entry);
  // `entries` become the committed segments; no segment is left uncommitted.
  void commit(std::vector<SegmentEntry> entries);

  // The entries of `ids` when they all sit in one register (all committed or all
  // uncommitted); kInvalidArgument otherwise.
  Result<std::vector<SegmentEntry>> start_merge(const std::vector<SegmentId>& ids) const;

  enum class Register { kCommitted, kUncommitted };
  // Under the write lock, replaces the merged segments `ids` by `result` (nothing when the
  // merge produced no segment) in the register that holds them all, and tells which one.
  // Fails with kInvalidArgument when no register holds them all (after a rollback, say).
  Result<Register> end_merge(const std::vector<SegmentId>& ids, std::optional<SegmentEntry> result);

  // Every entry, committed ones first.
  std::vector<SegmentEntry> segment_entries() const;
  std::vector<SegmentMeta> committed_segment_metas() const;
  std::vector<SegmentMeta> uncommitted_segment_metas() const;
  // The (committed, uncommitted) metas of the segments that no running merge holds.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> get_mergeable_segments(
      const std::set<SegmentId>& in_merge) const;

 private:
  mutable std::shared_mutex mu_;
  SegmentRegister committed_;    // Guarded by mu_.
  SegmentRegister uncommitted_;  // Guarded by mu_.
};

}  // namespace vorlane
