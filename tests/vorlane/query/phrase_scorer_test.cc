/*
 * Checks how often a phrase occurs in one document, given a position list per term that is already
 * shifted by the term's place in the phrase. An exact match is then a value common to all lists,
 * and slop is the total distance the terms may be off.
 */
#include "vorlane/query/phrase_scorer.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

struct PhraseCase {
  const char* name;
  std::vector<std::vector<uint32_t>> positions;  // shifted, in phrase order
  uint32_t slop;
  uint32_t expected;
};

// Slop adds up from term to term: {0}, {1}, {2} costs 1 + 1 = 2, so a slop of 1 is too little.
const PhraseCase kPhraseCases[] = {
    {"exact, two occurrences", {{1, 5, 9}, {1, 9}}, 0, 2},
    {"exact needs every list", {{1, 5}, {1, 5}, {5}}, 0, 1},
    {"no common value", {{1, 5}, {2, 6}}, 0, 0},
    {"exact, interleaved lists", {{0, 3, 4, 8, 12}, {1, 3, 8, 9}}, 0, 2},
    {"exact, first list empty", {{}, {1}}, 0, 0},
    {"one apart needs slop 1", {{2}, {3}}, 1, 1},
    {"either direction", {{3}, {2}}, 1, 1},
    {"swapped pair: distance 2", {{2}, {0}}, 1, 0},
    {"swapped pair with slop 2", {{2}, {0}}, 2, 1},
    {"slop is carried along the phrase", {{0}, {1}, {2}}, 1, 0},
    {"carried slop within budget", {{0}, {1}, {2}}, 2, 1},
    {"the cheapest path counts", {{0, 10}, {1, 10}, {10}}, 1, 1},
    {"last positions counted once", {{5}, {4, 6}}, 1, 2},
    {"empty list", {{1}, {}}, 3, 0},
};

TEST(CountPhraseMatchesTest, Table) {
  for (const PhraseCase& c : kPhraseCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_phrase_matches(c.positions, c.slop, false), c.expected);
    // With the last argument true, the result only tells whether there is a match, as 1 or 0.
    EXPECT_EQ(count_phrase_matches(c.positions, c.slop, true), c.expected > 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vorlane
