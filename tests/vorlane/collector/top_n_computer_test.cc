/*
 * Checks TopNComputer, which keeps the best n of a stream of pushes, against full sorts and small
 * cases worked by hand. Results are taken by moving the computer out, so each case builds a new
 * one. Ties matter most: among equal features the result must not depend on the order of the
 * pushes.
 */
#include "vorlane/collector/top_n_computer.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

using Entry = ComparableDoc<uint64_t, uint32_t>;

TEST(TopNComputerTest, MatchesAFullSortWithManyTies) {
  std::mt19937 rng(3);
  for (const size_t top_n : {0u, 1u, 2u, 7u, 50u, 300u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::to_string(top_n) + "/" + std::to_string(round));
      // Few distinct features, so that ties at the threshold are common.
      std::uniform_int_distribution<uint64_t> feature(0, round % 2 == 0 ? 5 : 1000);
      std::vector<Entry> all;
      TopNComputer<uint64_t, uint32_t> top(top_n);
      // Can be smaller than top_n, even 0; the result then holds everything pushed. With top_n 0
      // it must be empty.
      const uint32_t n = uint32_t(rng() % 1000);
      std::vector<uint32_t> docs(n);
      for (uint32_t i = 0; i < n; ++i)
        docs[i] = i;
      std::shuffle(docs.begin(), docs.end(), rng);  // push order must not matter
      for (const uint32_t doc : docs) {
        const uint64_t f = feature(rng);
        all.push_back({f, doc});
        top.push(f, doc);
      }
      std::sort(all.begin(), all.end(), ranks_before<uint64_t, uint32_t>);
      all.resize(std::min(all.size(), top_n));
      EXPECT_EQ(std::move(top).into_sorted_vec(), all);
    }
  }
}

TEST(TopNComputerTest, ThresholdIsSetWhenTheBufferFirstFills) {
  // With n = 2 the buffer takes four entries before a push has to truncate it, so no threshold
  // exists until the fifth.
  TopNComputer<uint64_t, uint32_t> top(2);
  for (uint32_t doc = 0; doc < 4; ++doc)
    top.push(10 + doc, doc);
  EXPECT_FALSE(top.threshold().has_value());
  top.push(1, 4);  // truncates to {13, 12}; the next best, 11, is the threshold
  ASSERT_TRUE(top.threshold().has_value());
  EXPECT_EQ(*top.threshold(), 11u);
  top.push(10, 5);  // below the threshold: dropped
  top.push(11, 6);  // equal: kept, ties are decided at the end
  // Document 6 passes the threshold but still loses to 13 and 12 in the final sort.
  const std::vector<Entry> expected = {{13, 3}, {12, 2}};
  EXPECT_EQ(std::move(top).into_sorted_vec(), expected);
}

// NaN compares false with everything, so plain < or > would give no consistent order.
TEST(TopNComputerTest, NanScoresRankLast) {
  TopNComputer<float, uint32_t> top(3);
  const float nan = std::nanf("");
  top.push(nan, 0);
  top.push(1.0f, 1);
  top.push(nan, 2);
  top.push(2.0f, 3);
  const auto sorted = std::move(top).into_sorted_vec();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].doc, 3u);
  EXPECT_EQ(sorted[1].doc, 1u);
  // NaN is not equal to itself, so isnan is needed. Which of the two NaN documents stays is left
  // open.
  EXPECT_TRUE(std::isnan(sorted[2].feature));
}

}  // namespace
}  // namespace vorlane
