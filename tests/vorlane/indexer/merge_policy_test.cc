/*
 * Checks which segments LogMergePolicy groups for merging. Tests describe segments by shape, the
 * fixture turns the shapes into tracked metadata, and the candidates that come back are translated
 * from random segment ids to input positions so that they can be compared with plain numbers. The
 * order inside a candidate is part of the comparison: the expected lists run from the largest
 * count of alive documents to the smallest, with ties in input order.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/index/segment_meta.h"
#include "vorlane/indexer/log_merge_policy.h"

namespace vorlane {
namespace {

struct SegmentShape {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

class LogMergePolicyTest : public ::testing::Test {
 protected:
  std::vector<SegmentMeta> make(const std::vector<SegmentShape>& shapes) {
    std::vector<SegmentMeta> metas;
    for (const SegmentShape& shape : shapes) {
      std::optional<DeleteMeta> deletes;
      // No DeleteMeta at all for a segment without deletions, rather than one with a count of 0.
      if (shape.deleted > 0) deletes = DeleteMeta{shape.deleted, 1};
      metas.push_back(inventory_->track(SegmentId::generate_random(), shape.max_doc, deletes));
    }
    return metas;
  }

  // Each candidate as indexes into `metas`.
  static std::vector<std::vector<size_t>> as_indexes(const std::vector<SegmentMeta>& metas,
                                                     const std::vector<MergeCandidate>& cands) {
    std::vector<std::vector<size_t>> out;
    for (const MergeCandidate& cand : cands) {
      std::vector<size_t> idx;
      for (const SegmentId& id : cand.segment_ids) {
        for (size_t i = 0; i < metas.size(); ++i) {
          if (metas[i].id() == id) idx.push_back(i);
        }
      }
      // An id that matches no input would just be missing from `idx`; comparing the sizes turns
      // that into a failure.
      EXPECT_EQ(idx.size(), cand.segment_ids.size());
      out.push_back(idx);
    }
    return out;
  }

  std::shared_ptr<SegmentMetaInventory> inventory_ = SegmentMetaInventory::create();
};

TEST_F(LogMergePolicyTest, DefaultParameters) {
  LogMergePolicy policy;
  EXPECT_EQ(policy.min_num_segments(), 8u);
  EXPECT_EQ(policy.max_docs_before_merge(), 10'000'000u);
  EXPECT_EQ(policy.min_layer_size(), 10'000u);
  EXPECT_DOUBLE_EQ(policy.level_log_size(), 0.75);
  EXPECT_FLOAT_EQ(policy.del_docs_ratio_before_merge(), 1.0f);
}

TEST_F(LogMergePolicyTest, CandidateTable) {
  using Levels = std::vector<std::vector<size_t>>;
  struct Case {
    const char* name;
    std::vector<SegmentShape> segments;
    Levels expected;
  };
  // Document limit rows: 10'000'001 with 2 deleted leaves 9'999'999 alive, under the limit of
  // 10'000'000, so the segment joins in; without deletions it is left out and the seven others are
  // one short of the minimum of 8. In the level row, 80000 and 60000 differ by 0.42 in log2,
  // within 0.75, but as a level of two they are too few.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"eight small segments merge together",
       {{100}, {100}, {100}, {100}, {100}, {100}, {100}, {100}},
       {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {"seven small segments stay", {{100}, {100}, {100}, {100}, {100}, {100}, {100}}, {}},
      // Small segments all count as 10000, so any sizes below it share the bottom level.
      {"tiny sizes share the bottom level",
       {{1}, {9999}, {5000}, {10}, {2}, {700}, {3}, {10000}},
       {{7, 1, 2, 5, 3, 6, 4, 0}}},
      // log2: 80000 -> 16.29, 60000 -> 15.87, 30000 -> 14.87; the third starts a level.
      {"level boundaries by log size",
       {{30000}, {80000}, {60000}, {30000}, {30000}, {30000}, {30000}, {30000}, {30000}, {30000}},
       {{0, 3, 4, 5, 6, 7, 8, 9}}},
      {"large levels with too few members",
       {{80000}, {60000}, {80000}, {60000}, {30000}, {30000}},
       {}},
      {"over the document limit is left out",
       {{10'000'001}, {100}, {100}, {100}, {100}, {100}, {100}, {100}},
       {}},
      {"document limit counts alive documents",
       {{10'000'001, 2},
        {9'000'000},
        {9'500'000},
        {8'000'000},
        {8'000'000},
        {8'000'000},
        {8'000'000},
        {8'000'000}},
       {{0, 2, 1, 3, 4, 5, 6, 7}}},
      // Deleted documents: a ratio of exactly 1.0 is not strictly above the threshold.
      {"all deleted is not above the ratio", {{100, 100}, {100}}, {}},
  };
  LogMergePolicy policy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SegmentMeta> metas = make(c.segments);
    EXPECT_EQ(as_indexes(metas, policy.compute_merge_candidates(metas)), c.expected);
  }
}

TEST_F(LogMergePolicyTest, DeleteRatioTriggersSmallLevel) {
  LogMergePolicy policy;
  policy.set_del_docs_ratio_before_merge(0.5f);
  const std::vector<SegmentMeta> metas = make({{1'000'000}, {100, 60}, {200}});
  // Level 1: the large segment alone; level 2: the two small ones, one half deleted.
  EXPECT_EQ(as_indexes(metas, policy.compute_merge_candidates(metas)),
            (std::vector<std::vector<size_t>>{{2, 1}}));
  // 50 of 100 is exactly 0.5, which does not exceed the threshold, whereas 60 of 100 above does.
  const std::vector<SegmentMeta> at_ratio = make({{100, 50}, {200}});
  EXPECT_TRUE(policy.compute_merge_candidates(at_ratio).empty());
}

TEST_F(LogMergePolicyTest, MinNumSegmentsAndLayerSize) {
  LogMergePolicy policy;
  policy.set_min_num_segments(2);
  // With the default of 10000 the five sizes would count as equal and share one level.
  policy.set_min_layer_size(1);
  // Without a minimum layer size, 100 and 1000 are far apart: only the pairs merge.
  const std::vector<SegmentMeta> metas = make({{100}, {1000}, {110}, {1100}, {5}});
  // The segment of 5 documents forms a level alone and stays below even the minimum of 2.
  EXPECT_EQ(as_indexes(metas, policy.compute_merge_candidates(metas)),
            (std::vector<std::vector<size_t>>{{3, 1}, {2, 0}}));
}

TEST(LogMergePolicyDeathTest, DeleteRatioOutOfRange) {
  // The accepted range is above 0 and up to 1. EXPECT_DEATH runs the call in a child process, so
  // the first abort does not end the test, and it reads the message as a regular expression.
  LogMergePolicy policy;
  EXPECT_DEATH(policy.set_del_docs_ratio_before_merge(1.5f),
               "assertion failed: del_docs_ratio_before_merge <= 1.0f32");
  EXPECT_DEATH(policy.set_del_docs_ratio_before_merge(0.0f),
               "assertion failed: del_docs_ratio_before_merge > 0f32");
}

}  // namespace
}  // namespace vorlane
