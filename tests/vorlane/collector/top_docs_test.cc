/*
 * Checks top-document collection mostly without an index: segment collectors are fed hand-made
 * document ids, harvested into fruits and merged into one page. The scores are chosen so that the
 * expected order, including ties, can be worked out by hand. Further tests cover the rejected zero
 * limit, which collectors ask for scores, and how blocks reach a collector that only takes single
 * documents.
 */
#include "vorlane/collector/top_docs.h"

#include <gtest/gtest.h>

#include "vorlane/collector/count.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Runs a custom-score segment collector over docs [0, n) with score(doc) and harvests.
template <typename Child>
typename Child::Fruit run_child(Child child, std::span<const DocId> docs) {
  // harvest() consumes the collector, so run_child takes it by value and moves from it.
  collect_block(child, docs);
  return std::move(child).harvest();
}

TEST(TopDocsTest, ZeroLimitIsAProgrammingError) {
  // The statement runs in a child process, so the abort does not end the test run.
  EXPECT_DEATH(TopDocs::with_limit(0), "Limit must be strictly greater than 0.");
}

TEST(TopDocsTest, OffsetPagesThroughTheTotalOrder) {
  // 25 matches over two segments, scores 0..24 (segment 1 holds the odd ones).
  using Fruit = std::vector<std::pair<uint64_t, DocAddress>>;
  const auto by_doc = [](DocId doc) { return uint64_t(doc); };
  const auto collector = TopDocs::with_limit(10).and_offset(20).custom_score(
      [by_doc](const SegmentReader&) { return by_doc; });
  using Child = decltype(collector)::Child;
  std::vector<DocId> even, odd;
  for (DocId d = 0; d < 25; ++d)
    (d % 2 == 0 ? even : odd).push_back(d);
  std::vector<Fruit> fruits;
  // Each segment keeps limit + offset = 30 entries, because it cannot know how many of the 20
  // skipped ones lie in other segments. The 13 even and 12 odd documents all fit.
  fruits.push_back(run_child(Child(by_doc, 30, 0), even));
  fruits.push_back(run_child(Child(by_doc, 30, 1), odd));
  ASSERT_OK_AND_ASSIGN(const Fruit page, collector.merge_fruits(fruits));
  // The last 5 of the order 24, 23, ..., 0.
  const Fruit expected = {{4, {0, 4}}, {3, {1, 3}}, {2, {0, 2}}, {1, {1, 1}}, {0, {0, 0}}};
  EXPECT_EQ(page, expected);
}

TEST(TopDocsTest, EqualScoresOrderBySegmentThenDoc) {
  using Fruit = std::vector<std::pair<uint64_t, DocAddress>>;
  const auto same = [](DocId) { return uint64_t(7); };
  const auto collector =
      TopDocs::with_limit(3).custom_score([same](const SegmentReader&) { return same; });
  using Child = decltype(collector)::Child;
  const std::vector<DocId> docs = {5, 9, 12};
  std::vector<Fruit> fruits;
  fruits.push_back(run_child(Child(same, 3, 0), docs));
  // Segment 1 offers only document 5. It ties with the rest and has a lower id than 9 and 12, yet
  // loses to both, because the segment is compared before the document.
  fruits.push_back(run_child(Child(same, 3, 1), std::span<const DocId>(docs).first(1)));
  // Segment 1 collected first would not change the merge either.
  ASSERT_OK_AND_ASSIGN(const Fruit top, collector.merge_fruits(fruits));
  const Fruit expected = {{7, {0, 5}}, {7, {0, 9}}, {7, {0, 12}}};
  EXPECT_EQ(top, expected);

  std::reverse(fruits.begin(), fruits.end());
  ASSERT_OK_AND_ASSIGN(const Fruit reversed, collector.merge_fruits(fruits));
  EXPECT_EQ(reversed, expected);
}

TEST(TopDocsTest, EachSegmentKeepsOnlyLimitPlusOffset) {
  const auto score = [](DocId doc) { return uint64_t(doc % 10); };
  // The decltype only names the collector's type. The child keeps 4 entries and stamps its
  // addresses with segment 2.
  decltype(TopDocs::with_limit(1).custom_score(
      [score](const SegmentReader&) { return score; }))::Child child(score, 4, 2);
  std::vector<DocId> docs(1000);
  for (DocId d = 0; d < 1000; ++d)
    docs[d] = d;
  const auto fruit = run_child(std::move(child), docs);
  // A hundred documents score 9 (9, 19, ..., 999). The four lowest ids win, so later ties must not
  // push out earlier ones.
  const std::vector<std::pair<uint64_t, DocAddress>> expected = {
      {9, {2, 9}}, {9, {2, 19}}, {9, {2, 29}}, {9, {2, 39}}};
  EXPECT_EQ(fruit, expected);
}

TEST(TopDocsTest, RelevanceCollectorRequiresScoringAndCustomDoesNot) {
  EXPECT_TRUE(TopDocs::with_limit(1).requires_scoring());
  // The custom scorer sees only the document id, so computing relevance would be wasted work.
  EXPECT_FALSE(TopDocs::with_limit(1)
                   .custom_score([](const SegmentReader&) { return [](DocId) { return 0u; }; })
                   .requires_scoring());
  EXPECT_FALSE(Count().requires_scoring());
}

// A segment collector without collect_block receives unscored blocks one by one.
struct OneByOne {
  using Fruit = std::vector<std::pair<DocId, Score>>;
  void collect(DocId doc, Score score) { seen.emplace_back(doc, score); }
  Fruit harvest() && { return std::move(seen); }
  Fruit seen;
};

TEST(CollectBlockTest, FallsBackToCollectWithScoreZero) {
  OneByOne child;
  const std::vector<DocId> docs = {1, 4};
  collect_block(child, docs);
  EXPECT_EQ(child.seen, (OneByOne::Fruit{{1, 0.0f}, {4, 0.0f}}));

  // Blocks and single documents add to the same running count: 2 from the block and 1 from collect
  // make 3.
  Count::Child counter;
  collect_block(counter, docs);
  counter.collect(9, 1.0f);
  EXPECT_EQ(counter.harvest(), 3u);
}

}  // namespace
}  // namespace vorlane
