/*
 * Checks the scorer that matches every document below its limit, and the 64-document blocks of
 * buffered iteration. block_sizes drives a whole iteration and records the block sizes, and the
 * documents too if asked. The tests then compare these with worked lists and probe seek, advance,
 * count and score directly.
 */
#include "vorlane/query/all_query.h"

#include <gtest/gtest.h>

#include "vorlane/segment/alive_bitset.h"

#include "scorer_test_util.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

// The sizes of the blocks that unscored iteration hands out.
std::vector<size_t> block_sizes(DocSet& docset, std::vector<DocId>* docs = nullptr) {
  std::vector<size_t> sizes;
  EXPECT_OK(for_each_docset_buffered(docset, [&](std::span<const DocId> block) {
    sizes.push_back(block.size());
    if (docs != nullptr) docs->insert(docs->end(), block.begin(), block.end());
  }));
  return sizes;
}

TEST(AllScorerTest, BlocksOfSixtyFourEndingWithAShortOrEmptyOne) {
  struct Case {
    uint32_t max_doc;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {63, {63}}, {64, {64, 0}}, {128, {64, 64, 0}}, {130, {64, 64, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_doc);
    AllScorer all(c.max_doc, 1.0f);
    std::vector<DocId> docs;
    EXPECT_EQ(block_sizes(all, &docs), c.blocks);
    ASSERT_EQ(docs.size(), c.max_doc);
    for (uint32_t i = 0; i < c.max_doc; ++i)
      ASSERT_EQ(docs[i], i);
  }
}

TEST(AllScorerTest, ExactlyOneHundredTwentyEightMatchesOfAnyDocSet) {
  std::vector<DocId> docs;
  for (DocId d = 0; d < 128; ++d)
    docs.push_back(d * 3);
  // The ids 0, 3, ..., 381 have gaps, so the closing empty block follows from the number of
  // matches and not from dense ids.
  VecDocSet vec(docs);
  EXPECT_EQ(block_sizes(vec), (std::vector<size_t>{64, 64, 0}));
}

TEST(AllScorerTest, SeekCountAndScore) {
  AllScorer all(100, 2.5f);
  EXPECT_EQ(all.score(), 2.5f);
  EXPECT_EQ(all.seek(0), 0u);
  EXPECT_EQ(all.seek(40), 40u);
  // A target behind the current document leaves the scorer at 40.
  EXPECT_EQ(all.seek(10), 40u);
  EXPECT_EQ(all.advance(), 41u);
  // Counting includes the current document: 41 to 99 are 59 documents.
  EXPECT_EQ(all.count(nullptr), 59u);
  EXPECT_EQ(all.doc(), kEndOfDocs);

  AllScorer with_deletes(100, 1.0f);
  // 150 lies past the last document and must not lower the count: 100 - 3 = 97.
  const std::vector<DocId> deleted = {0, 5, 99, 150};
  const AliveBitSet alive = AliveBitSet::from_deleted_docs(deleted, 100);
  EXPECT_EQ(with_deletes.count(&alive), 97u);

  AllScorer tail(100, 1.0f);
  EXPECT_EQ(tail.seek(99), 99u);
  EXPECT_EQ(tail.seek(100), kEndOfDocs);
}

}  // namespace
}  // namespace vorlane
