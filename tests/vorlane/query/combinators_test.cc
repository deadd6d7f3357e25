// Union, intersection, exclusion and required-optional scorers against set-based oracles,
// with random lists that span several union windows and random advance/seek walks.
#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "vorlane/query/exclude.h"
#include "vorlane/query/intersection.h"
#include "vorlane/query/union_scorer.h"
#include "vorlane/segment/alive_bitset.h"

#include "scorer_test_util.h"

namespace vorlane {
namespace {

using testing_query::drain;
using testing_query::FailingDocSet;
using testing_query::random_docs;
using testing_query::scores_for;
using testing_query::vec_scorer;

using Lists = std::vector<std::vector<DocId>>;

// The documents of any list, each with the sum of its scores. The scores depend on the list's
// index, and scorers_for passes the same index, so oracle and scorers agree.
std::map<DocId, Score> union_oracle(const Lists& lists) {
  std::map<DocId, Score> out;
  for (size_t i = 0; i < lists.size(); ++i) {
    const std::vector<Score> scores = scores_for(lists[i], i);
    for (size_t j = 0; j < lists[i].size(); ++j) {
      // A document seen for the first time starts from a score of 0, which operator[] inserts.
      out[lists[i][j]] += scores[j];
    }
  }
  return out;
}

// Starts from the union, whose sum for a document found in every list is exactly the
// intersection's score, and keeps those documents.
std::map<DocId, Score> intersection_oracle(const Lists& lists) {
  std::map<DocId, Score> all = union_oracle(lists);
  std::map<DocId, Score> out;
  for (const auto& [doc, score] : all) {
    // The init capture gives the lambda a variable of its own in place of the structured binding.
    const bool everywhere = std::all_of(lists.begin(), lists.end(), [doc = doc](const auto& l) {
      return std::binary_search(l.begin(), l.end(), doc);
    });
    if (everywhere) out[doc] = score;
  }
  return out;
}

// Makes a new set of scorers on each call. A walk uses its scorers up, while the lists can serve
// several walks.
std::vector<ScorerPtr> scorers_for(const Lists& lists) {
  std::vector<ScorerPtr> scorers;
  for (size_t i = 0; i < lists.size(); ++i) {
    scorers.push_back(vec_scorer(lists[i], scores_for(lists[i], i)));
  }
  return scorers;
}

// Walks `scorer` with random advances and seeks (short and window-crossing) and checks
// every position and score against `expected`.
void check_random_walk(Scorer& scorer, const std::map<DocId, Score>& expected, std::mt19937& rng,
                       bool check_scores) {
  // A flat copy of the map, so that the expected position can be an index.
  std::vector<std::pair<DocId, Score>> oracle(expected.begin(), expected.end());
  // Moves in step with the scorer: oracle[pos] is the document the scorer must be on.
  size_t pos = 0;
  auto expected_doc = [&] { return pos < oracle.size() ? oracle[pos].first : kEndOfDocs; };
  ASSERT_EQ(scorer.doc(), expected_doc());
  // 0 and 1 advance, 2 seeks a short way and 3 a long way, so about half of the steps are plain
  // advances.
  std::uniform_int_distribution<int> op(0, 3);
  std::uniform_int_distribution<uint32_t> short_gap(0, 100);
  std::uniform_int_distribution<uint32_t> long_gap(4000, 12000);
  while (scorer.doc() != kEndOfDocs) {
    if (check_scores) {
      ASSERT_FLOAT_EQ(scorer.score(), oracle[pos].second) << scorer.doc();
    }
    const int kind = op(rng);
    if (kind <= 1) {
      ++pos;
      ASSERT_EQ(scorer.advance(), expected_doc());
    } else {
      const uint32_t gap = kind == 2 ? short_gap(rng) : long_gap(rng);
      // The gap can be 0. Seeking to the current document must then leave the scorer where it is.
      const DocId target = scorer.doc() + gap;
      // Moves to the first document at or after the target, the same place where seek has to stop.
      while (pos < oracle.size() && oracle[pos].first < target)
        ++pos;
      ASSERT_EQ(scorer.seek(target), expected_doc()) << "seek " << target;
    }
    ASSERT_EQ(scorer.doc(), expected_doc());
  }
  // Advancing at the end stays at the end, and a finished walk must not have picked up an error.
  EXPECT_EQ(scorer.advance(), kEndOfDocs);
  EXPECT_EQ(scorer.error(), nullptr);
}

// Each list draws its own density. With 20000 documents that is between about 10 and 6000 entries,
// so sparse and dense lists meet in one round.
Lists random_lists(std::mt19937& rng, size_t n, uint32_t max_doc) {
  std::uniform_real_distribution<double> density(0.0005, 0.3);
  Lists lists;
  for (size_t i = 0; i < n; ++i) {
    lists.push_back(random_docs(rng, max_doc, density(rng)));
  }
  return lists;
}

TEST(UnionTest, MatchesOracleOnRandomWalks) {
  std::mt19937 rng(7);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // The rounds cycle through 2, 3, 4 and 5 lists.
    const Lists lists = random_lists(rng, 2 + round % 4, 20000);
    const std::map<DocId, Score> expected = union_oracle(lists);
    Union scoring(scorers_for(lists), true);
    check_random_walk(scoring, expected, rng, true);
    Union plain(scorers_for(lists), false);
    check_random_walk(plain, expected, rng, false);
    // Unscored, the buffered walk hands over the same documents.
    Union buffered(scorers_for(lists), false);
    std::vector<DocId> filled;
    DocBuffer buffer;
    // A full buffer means more documents may follow, and a short one ends the loop. If the matches
    // fill the last buffer exactly, one more call returns 0 and ends it.
    for (size_t n = buffer.size(); n == buffer.size();) {
      n = buffered.fill_buffer(buffer);
      // Only the first n entries belong to this call; the rest of a short buffer may be left from
      // the call before.
      filled.insert(filled.end(), buffer.begin(), buffer.begin() + long(n));
    }
    std::vector<DocId> want;
    for (const auto& entry : expected) {
      want.push_back(entry.first);
    }
    EXPECT_EQ(filled, want);
    EXPECT_EQ(buffered.doc(), kEndOfDocs);
  }
}

TEST(UnionTest, CountMatchesOracleWithAndWithoutDeletions) {
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const Lists lists = random_lists(rng, 3, 15000);
    const std::map<DocId, Score> expected = union_oracle(lists);
    EXPECT_EQ(Union(scorers_for(lists), false).count(nullptr), expected.size());

    // About half of all documents are deleted, whether or not they match.
    const std::vector<DocId> deleted = random_docs(rng, 15000, 0.5);
    const AliveBitSet alive = AliveBitSet::from_deleted_docs(deleted, 15000);
    size_t alive_matches = 0;
    for (const auto& entry : expected) {
      alive_matches += alive.is_alive(entry.first) ? 1 : 0;
    }
    // Counting on a scoring union covers the other mode than the count without deletions above.
    EXPECT_EQ(Union(scorers_for(lists), true).count(&alive), alive_matches);

    // Counting after a few steps counts only what is left.
    Union partly(scorers_for(lists), false);
    // Very sparse lists may hold fewer than five documents, and steps past the end would break the
    // subtraction below.
    size_t steps = std::min<size_t>(expected.size(), 5);
    for (size_t i = 0; i < steps; ++i)
      partly.advance();
    // The count starts with the current document, so five advances lower it by exactly five.
    EXPECT_EQ(partly.count(nullptr), expected.size() - steps);
  }
}

TEST(UnionTest, WindowBoundaries) {
  // Documents sit on both sides of 4096 and 8192, and 12288 is the third multiple of 4096. The
  // jump to 100000 crosses many empty windows. 4095 is in both lists, so its scores must be added
  // across scorers right at a boundary.
  const Lists lists = {{0, 4095, 4096, 8191, 8192, 100000}, {1, 4095, 12288}};
  const std::map<DocId, Score> expected = union_oracle(lists);
  {
    Union u(scorers_for(lists), true);
    std::vector<std::pair<DocId, Score>> got = drain(u);
    const std::vector<std::pair<DocId, Score>> want(expected.begin(), expected.end());
    EXPECT_EQ(got, want);
  }
  struct SeekCase {
    DocId target;
    DocId expected;
  };
  // A target between documents lands on the next one of either list: 4097 gives 8191 from the
  // first, 8193 gives 12288 from the second.
  const SeekCase cases[] = {{4095, 4095}, {4096, 4096},  {4097, 8191},
                            {8192, 8192}, {8193, 12288}, {100001, kEndOfDocs}};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.target);
    // A new union per case makes each seek start at document 0 and cross the windows in one jump.
    Union u(scorers_for(lists), true);
    EXPECT_EQ(u.seek(c.target), c.expected);
    if (c.expected != kEndOfDocs) {
      EXPECT_FLOAT_EQ(u.score(), expected.at(c.expected));
    }
  }
}

TEST(UnionTest, OfOneScorerIsThatScorerAndOfNoneIsEmpty) {
  ScorerPtr single = vec_scorer({3, 5});
  // Remembers the address before ownership moves on, to show below that the scorer comes back
  // itself and not inside a wrapper.
  Scorer* raw = single.get();
  std::vector<ScorerPtr> one;
  one.push_back(std::move(single));
  EXPECT_EQ(make_union(std::move(one), true).get(), raw);
  EXPECT_EQ(make_union({}, true)->doc(), kEndOfDocs);
}

TEST(UnionTest, KeepsTheErrorOfADroppedScorer) {
  std::vector<ScorerPtr> scorers;
  // This scorer ends with an error after document 2, long before the other one reaches 9000. The
  // union has to keep the error after it stops using the scorer.
  scorers.push_back(std::make_unique<FailingDocSet>(std::vector<DocId>{2}));
  scorers.push_back(vec_scorer({1, 9000}));
  Union u(std::move(scorers), false);
  // The failure does not cut the walk short: the documents of the other scorer still arrive, and
  // the error has to be asked for afterwards.
  EXPECT_EQ(testing_query::drain_docs(u), (std::vector<DocId>{1, 2, 9000}));
  ASSERT_NE(u.error(), nullptr);
  EXPECT_EQ(u.error()->detail(), "broken postings");
}

TEST(IntersectionTest, MatchesOracleOnRandomWalks) {
  std::mt19937 rng(13);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    Lists lists = random_lists(rng, 2 + round % 3, 20000);
    // Dense lists make common documents likely.
    for (auto& list : lists) {
      // A list with fewer than 200 entries is replaced by one with about 12000, or many rounds
      // would compare empty results.
      if (list.size() < 200) list = random_docs(rng, 20000, 0.6);
    }
    const std::map<DocId, Score> expected = intersection_oracle(lists);
    ScorerPtr scorer = make_intersection(scorers_for(lists));
    check_random_walk(*scorer, expected, rng, true);
  }
}

TEST(IntersectionTest, ShapesOfTheResult) {
  EXPECT_EQ(make_intersection({})->doc(), kEndOfDocs);

  ScorerPtr single = vec_scorer({3, 5});
  Scorer* raw = single.get();
  std::vector<ScorerPtr> one;
  one.push_back(std::move(single));
  EXPECT_EQ(make_intersection(std::move(one)).get(), raw);

  // A term absent from the segment: its empty scorer empties the intersection.
  std::vector<ScorerPtr> with_absent;
  with_absent.push_back(vec_scorer({1, 2, 3}));
  with_absent.push_back(std::make_unique<EmptyScorer>());
  ScorerPtr none = make_intersection(std::move(with_absent));
  // The result is an EmptyScorer itself, not an intersection that happens to be at its end.
  EXPECT_NE(dynamic_cast<EmptyScorer*>(none.get()), nullptr);

  // The size hint is the rarest scorer's.
  std::vector<ScorerPtr> three;
  three.push_back(vec_scorer({1, 2, 3, 4, 5, 6}));
  three.push_back(vec_scorer({2, 4, 6}));
  three.push_back(vec_scorer({2, 3, 4, 6}));
  ScorerPtr both = make_intersection(std::move(three));
  // The list {2, 4, 6} is second in the input, so the hint can't come from simply taking the first
  // scorer.
  EXPECT_EQ(both->size_hint(), 3u);
  EXPECT_EQ(testing_query::drain_docs(*both), (std::vector<DocId>{2, 4, 6}));
}

TEST(IntersectionTest, ReportsTheErrorOfAnExhaustedScorer) {
  std::vector<ScorerPtr> scorers;
  // At its end from the start, like the absent term above, but with an error. Replacing the
  // intersection by a plain empty scorer would lose that error.
  scorers.push_back(std::make_unique<FailingDocSet>(std::vector<DocId>{}));
  scorers.push_back(vec_scorer({1, 2}));
  ScorerPtr result = make_intersection(std::move(scorers));
  EXPECT_EQ(result->doc(), kEndOfDocs);
  ASSERT_NE(result->error(), nullptr);
}

TEST(ExcludeTest, MatchesOracleOnRandomWalks) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const Lists lists = random_lists(rng, 2, 20000);
    std::map<DocId, Score> expected;
    const std::vector<Score> scores = scores_for(lists[0], 0);
    for (size_t i = 0; i < lists[0].size(); ++i) {
      // The oracle keeps the first list's documents that the second lacks, with the first list's
      // scores alone.
      if (!std::binary_search(lists[1].begin(), lists[1].end(), lists[0][i])) {
        expected[lists[0][i]] = scores[i];
      }
    }
    Exclude exclude(vec_scorer(lists[0], scores), vec_scorer(lists[1]));
    check_random_walk(exclude, expected, rng, true);
  }
}

TEST(ExcludeTest, FirstDocumentsExcluded) {
  // The position is read before any advance, so the constructor itself has to skip 1, 2 and 3. The
  // excluded 4 is not in the first list and changes nothing.
  Exclude exclude(vec_scorer({1, 2, 3, 7}), vec_scorer({1, 2, 3, 4}));
  EXPECT_EQ(exclude.doc(), 7u);
  Exclude all_gone(vec_scorer({1, 2}), vec_scorer({1, 2}));
  EXPECT_EQ(all_gone.doc(), kEndOfDocs);
}

TEST(RequiredOptionalTest, AddsTheOptionalScoreWhereBothMatch) {
  RequiredOptionalScorer scorer(vec_scorer({1, 3, 5, 9}, {1, 1, 1, 1}),
                                vec_scorer({0, 3, 4, 9, 10}, {10, 20, 30, 40, 50}));
  // Document 3 scores 1 + 20 and document 9 scores 1 + 40. 1 and 5 lack an optional match and keep
  // 1, while 0, 4 and 10 are optional only and never appear.
  const std::vector<std::pair<DocId, Score>> expected = {{1, 1}, {3, 21}, {5, 1}, {9, 41}};
  EXPECT_EQ(drain(scorer), expected);
}

}  // namespace
}  // namespace vorlane
