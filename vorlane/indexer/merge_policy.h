#pragma once

#include <memory>
#include <span>
#include <vector>

#include "vorlane/core/types.h"
#include "vorlane/index/segment_id.h"
#include "vorlane/index/segment_meta.h"

namespace vorlane {

// The segments a merge policy wants merged into one.
struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
};

// A merge to run: its segments, with deletions applied up to `target_opstamp` first.
struct MergeOperation {
  Opstamp target_opstamp = 0;
  std::vector<SegmentId> segment_ids;
};

// Decides which segments to merge. Consulted by the segment updater after a segment is
// added, after a commit and after a merge, once for the committed and once for the
// uncommitted segments (never both together); the segments offered are not part of a
// running merge. Implementations are thread-safe.
class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const = 0;
};

// Never merges.
class NoMergePolicy final : public MergePolicy {
 public:
  std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> /*segments*/) const override {
    return {};
  }
};

}  // namespace vorlane
