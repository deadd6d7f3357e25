/*
 * Proposes merges by document count: segments within the size limit are sorted largest first, then
 * cut into levels on a log2 scale. Each level that is long enough, or holds a segment with too
 * many deletions, becomes one candidate. Nothing is kept between calls, so the result depends only
 * on the segments and the settings.
 */
#include "vorlane/indexer/log_merge_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorlane/core/result.h"

namespace vorlane {

void LogMergePolicy::set_del_docs_ratio_before_merge(float ratio) {
  VL_CHECK(ratio <= 1.0f, "assertion failed: del_docs_ratio_before_merge <= 1.0f32");
  VL_CHECK(ratio > 0.0f, "assertion failed: del_docs_ratio_before_merge > 0f32");
  del_docs_ratio_before_merge_ = ratio;
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(
    std::span<const SegmentMeta> segments) const {
  std::vector<const SegmentMeta*> eligible;
  for (const SegmentMeta& meta : segments) {
    if (meta.num_docs() <= max_docs_before_merge_) eligible.push_back(&meta);
  }
  if (eligible.empty()) return {};
  std::stable_sort(
      eligible.begin(), eligible.end(),
      [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  std::vector<std::vector<const SegmentMeta*>> levels;
  double current_level_log_size = std::numeric_limits<double>::max();
  for (const SegmentMeta* meta : eligible) {
    const double log_size =
        std::log2(static_cast<double>(std::max(meta->num_docs(), min_layer_size_)));
    // The segment that opens a level sets its floor: with the default 0.75, one of 100000
    // documents (log2 about 16.61) admits later ones down to about 59460.
    if (levels.empty() || log_size < current_level_log_size - level_log_size_) {
      current_level_log_size = log_size;
      levels.emplace_back();
    }
    levels.back().push_back(meta);
  }

  std::vector<MergeCandidate> candidates;
  for (const auto& level : levels) {
    const bool has_too_many_deletes =
        std::any_of(level.begin(), level.end(), [&](const SegmentMeta* meta) {
          if (meta->max_doc() == 0) return false;
          const float ratio =
              static_cast<float>(meta->num_deleted_docs()) / static_cast<float>(meta->max_doc());
          // Strictly greater, so at the default 1.0 a segment passes only if its deletions exceed
          // max_doc; with a lower setting even a lone segment can become a candidate.
          return ratio > del_docs_ratio_before_merge_;
        });
    if (level.size() >= min_num_segments_ || has_too_many_deletes) {
      MergeCandidate candidate;
      for (const SegmentMeta* meta : level)
        candidate.segment_ids.push_back(meta->id());
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

}  // namespace vorlane
