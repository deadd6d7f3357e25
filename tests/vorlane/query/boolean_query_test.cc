// Combining clause scorers: a table of small cases plus a random comparison with a naive
// evaluation of the same clauses.
#include "vorlane/query/boolean_query.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "scorer_test_util.h"

namespace vorlane {
namespace {

using testing_query::drain;
using testing_query::drain_docs;
using testing_query::random_docs;
using testing_query::vec_scorer;

// One clause of a query. The documents must be in ascending order, because naive looks them up by
// binary search.
struct Clause {
  Occur occur;
  std::vector<DocId> docs;
};

// Builds new scorers from the clauses on each call, since draining uses a scorer up. A clause
// scorer made without explicit scores gives 1 per document, which is what naive adds.
ScorerPtr combine(const std::vector<Clause>& clauses, bool scoring) {
  std::vector<std::pair<Occur, ScorerPtr>> scorers;
  for (const Clause& c : clauses) {
    scorers.emplace_back(c.occur, vec_scorer(c.docs));
  }
  return combine_boolean_scorers(std::move(scorers), scoring);
}

// What the clauses match, and each document's score (1 per matching clause, counting
// Should clauses only when scoring or when there is no Must clause).
std::map<DocId, Score> naive(const std::vector<Clause>& clauses, bool scoring) {
  // A document that no clause lists can't match, not even beside exclusions, so the union of all
  // lists holds every candidate.
  std::set<DocId> universe;
  for (const Clause& c : clauses)
    universe.insert(c.docs.begin(), c.docs.end());
  const bool any_must = std::any_of(clauses.begin(), clauses.end(),
                                    [](const Clause& c) { return c.occur == Occur::kMust; });
  const bool any_should = std::any_of(clauses.begin(), clauses.end(),
                                      [](const Clause& c) { return c.occur == Occur::kShould; });
  std::map<DocId, Score> out;
  for (const DocId doc : universe) {
    // Starts out false when there are only MustNot clauses, so such a query matches nothing
    // instead of everything outside the excluded lists.
    bool ok = any_must || any_should;
    bool some_should = false;
    Score score = 0;
    for (const Clause& c : clauses) {
      const bool has = std::binary_search(c.docs.begin(), c.docs.end(), doc);
      if (c.occur == Occur::kMust && !has) ok = false;
      if (c.occur == Occur::kMustNot && has) ok = false;
      if (c.occur == Occur::kShould && has) some_should = true;
      if (has && c.occur == Occur::kMust) score += 1;
      if (has && c.occur == Occur::kShould && (scoring || !any_must)) score += 1;
    }
    // Without a Must clause at least one Should clause has to match. With one, Should clauses
    // affect the score alone.
    if (!any_must && !some_should) ok = false;
    // Unscored results carry 0, whatever was summed above.
    if (ok) out[doc] = scoring ? score : 0;
  }
  return out;
}

// A small query with its matches in ascending order, the order in which the scorer delivers them.
struct BooleanCase {
  const char* name;
  std::vector<Clause> clauses;
  bool scoring;
  std::vector<DocId> expected;
};

const BooleanCase kCases[] = {
    {"must only", {{Occur::kMust, {1, 2, 3}}, {Occur::kMust, {2, 3, 4}}}, true, {2, 3}},
    {"should only", {{Occur::kShould, {1, 5}}, {Occur::kShould, {2, 5}}}, false, {1, 2, 5}},
    {"must and should, unscored: the must documents exactly",
     {{Occur::kMust, {1, 2}}, {Occur::kShould, {2, 3}}},
     false,
     {1, 2}},
    {"must and should, scored: still the must documents",
     {{Occur::kMust, {1, 2}}, {Occur::kShould, {2, 3}}},
     true,
     {1, 2}},
    {"only excluded clauses match nothing",
     {{Occur::kMustNot, {1, 2}}, {Occur::kMustNot, {3}}},
     true,
     {}},
    {"must minus must-not", {{Occur::kMust, {1, 2, 3}}, {Occur::kMustNot, {2}}}, false, {1, 3}},
    {"should minus must-not",
     {{Occur::kShould, {1, 2}}, {Occur::kShould, {3}}, {Occur::kMustNot, {1, 3}}},
     true,
     {2}},
    {"an empty must clause empties the query",
     {{Occur::kMust, {}}, {Occur::kMust, {1, 2}}},
     true,
     {}},
    {"an empty should clause changes nothing",
     {{Occur::kShould, {}}, {Occur::kShould, {4}}},
     true,
     {4}},
    {"no clauses", {}, true, {}},
};

TEST(CombineBooleanScorersTest, Table) {
  for (const BooleanCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScorerPtr scorer = combine(c.clauses, c.scoring);
    EXPECT_EQ(drain_docs(*scorer), c.expected);
  }
}

TEST(CombineBooleanScorersTest, ScoresSumMatchingClauses) {
  ScorerPtr scorer =
      combine({{Occur::kMust, {1, 2}}, {Occur::kShould, {2, 3}}, {Occur::kShould, {2}}}, true);
  // Document 1 matches the Must clause alone and scores 1. Document 2 matches all three clauses
  // and scores 3. Document 3 has only a Should clause and is left out.
  const std::vector<std::pair<DocId, Score>> expected = {{1, 1}, {2, 3}};
  EXPECT_EQ(drain(*scorer), expected);
}

TEST(CombineBooleanScorersTest, MatchesNaiveEvaluationOnRandomClauses) {
  // The fixed seed makes a failing round reproducible, and the trace names the round.
  std::mt19937 rng(23);
  // The numbers are cast to Occur below, so this range relies on the enumerators having the values
  // 0 to 2.
  std::uniform_int_distribution<int> occur(0, 2);
  std::uniform_int_distribution<int> count(1, 5);
  // Densities near zero give empty or nearly empty lists, which the scorers have to handle like
  // the full ones.
  std::uniform_real_distribution<double> density(0.0, 0.4);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::vector<Clause> clauses;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      clauses.push_back({Occur(occur(rng)), random_docs(rng, 2000, density(rng))});
    }
    // Both modes run on the same clauses, because the combined scorer may be built differently
    // when scores are not needed.
    for (const bool scoring : {false, true}) {
      ScorerPtr scorer = combine(clauses, scoring);
      const std::map<DocId, Score> expected = naive(clauses, scoring);
      const std::vector<std::pair<DocId, Score>> got = drain(*scorer);
      // Comparing the sizes first keeps got[i] in range in the loop below, as a failed ASSERT
      // leaves the test.
      ASSERT_EQ(got.size(), expected.size()) << "scoring " << scoring;
      size_t i = 0;
      // The map iterates by ascending document, so index i pairs each entry with the scorer's
      // output.
      for (const auto& [doc, score] : expected) {
        ASSERT_EQ(got[i].first, doc);
        // Without scoring, only the documents are compared; the score of an unscored match is left
        // open.
        if (scoring) {
          ASSERT_FLOAT_EQ(got[i].second, score) << doc;
        }
        ++i;
      }
    }
  }
}

}  // namespace
}  // namespace vorlane
