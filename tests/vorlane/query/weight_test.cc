// The default iterations shared by every weight.
#include "vorlane/query/weight.h"

#include <gtest/gtest.h>

#include "vorlane/query/bit_set.h"

#include "scorer_test_util.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_query::FailingDocSet;
using testing_query::vec_scorer;

TEST(ForEachPruningTest, ReportsOnlyScoresAboveTheRaisedThreshold) {
  // Docs 3 and 6 drop out as well: 3 scores 2 against a threshold of 5, and 6 scores 3 against 6.
  ScorerPtr scorer = vec_scorer({1, 2, 3, 4, 5, 6}, {1.0f, 5.0f, 2.0f, 5.0f, 6.0f, 3.0f});
  std::vector<DocId> reported;
  ASSERT_OK(for_each_pruning_scorer(1.0f, *scorer, [&](DocId doc, Score score) {
    reported.push_back(doc);
    return score;  // the threshold becomes the last reported score
  }));
  // 1 is not above 1; 2 raises to 5; 4 equals 5 and is skipped; 5 raises to 6.
  EXPECT_EQ(reported, (std::vector<DocId>{2, 5}));
}

TEST(ForEachTest, CorruptionEndsIterationWithItsError) {
  FailingDocSet failing({1, 2});
  std::vector<DocId> seen;
  // The error stays null until the inner list reaches its end, so both docs arrive at the callback
  // before the failure is returned.
  EXPECT_THAT(for_each_scorer(failing, [&](DocId doc, Score) { seen.push_back(doc); }),
              IsErrorWith("broken postings"));
  EXPECT_EQ(seen, (std::vector<DocId>{1, 2}));

  // A fresh set is needed because the walk above left the first one at its end.
  FailingDocSet failing_blocks({1});
  EXPECT_THAT(for_each_docset_buffered(failing_blocks, [](std::span<const DocId>) {}),
              IsErrorWith("broken postings"));
}

TEST(DoesNotMatchTest, Text) {
  EXPECT_EQ(does_not_match(7).to_string(),
            "An invalid argument was passed: 'Document #(7) does not match'");
}

TEST(BitSetDocSetTest, WalksAndSeeksLikeTheSortedList) {
  std::mt19937 rng(5);
  // With 0 the list is empty, so every seek must give kEndOfDocs.
  for (const uint32_t max_doc : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    SCOPED_TRACE(max_doc);
    const std::vector<DocId> docs = testing_query::random_docs(rng, max_doc, 0.1);
    BitSet bits(max_doc);
    for (const DocId d : docs)
      bits.insert(d);
    EXPECT_EQ(bits.len(), docs.size());
    BitSetDocSet set(bits);
    EXPECT_EQ(set.size_hint(), docs.size());
    EXPECT_EQ(testing_query::drain_docs(set), docs);
    // The bound lets targets pass the last possible doc: 1000 ends at 1001, and 63 ends at 63.
    for (DocId target = 0; target <= max_doc + 1; target += 7) {
      // Each target gets a new set, so every seek starts from the first doc rather than from an
      // earlier target's position.
      BitSetDocSet seeking(bits);
      const auto it = std::lower_bound(docs.begin(), docs.end(), target);
      EXPECT_EQ(seeking.seek(target), it == docs.end() ? kEndOfDocs : *it);
    }
  }
}

}  // namespace
}  // namespace vorlane
