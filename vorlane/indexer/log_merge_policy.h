#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vorlane/indexer/merge_policy.h"

namespace vorlane {

// Groups segments into levels of similar size (within a factor of 2^level_log_size of the
// level's largest member) and proposes a level for merging once it holds enough segments
// or one of its segments has lost too many documents. Segments below min_layer_size count
// as min_layer_size, so all small segments share the bottom level; segments above
// max_docs_before_merge are never merged again.
class LogMergePolicy final : public MergePolicy {
 public:
  static constexpr uint32_t kDefaultMinNumSegments = 8;
  static constexpr uint32_t kDefaultMaxDocsBeforeMerge = 10'000'000;
  static constexpr uint32_t kDefaultMinLayerSize = 10'000;
  static constexpr double kDefaultLevelLogSize = 0.75;
  static constexpr float kDefaultDelDocsRatioBeforeMerge = 1.0f;

  std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const override;

  uint32_t min_num_segments() const { return min_num_segments_; }
  uint32_t max_docs_before_merge() const { return max_docs_before_merge_; }
  uint32_t min_layer_size() const { return min_layer_size_; }
  double level_log_size() const { return level_log_size_; }
  float del_docs_ratio_before_merge() const { return del_docs_ratio_before_merge_; }

  void set_min_num_segments(uint32_t v) { min_num_segments_ = v; }
  void set_max_docs_before_merge(uint32_t v) { max_docs_before_merge_ = v; }
  void set_min_layer_size(uint32_t v) { min_layer_size_ = v; }
  void set_level_log_size(double v) { level_log_size_ = v; }
  // REQUIRES: 0 < ratio <= 1 (aborts otherwise).
  void set_del_docs_ratio_before_merge(float ratio);

 private:
  uint32_t min_num_segments_ = kDefaultMinNumSegments;
  uint32_t max_docs_before_merge_ = kDefaultMaxDocsBeforeMerge;
  uint32_t min_layer_size_ = kDefaultMinLayerSize;
  double level_log_size_ = kDefaultLevelLogSize;
  float del_docs_ratio_before_merge_ = kDefaultDelDocsRatioBeforeMerge;
};

}  // namespace vorlane
