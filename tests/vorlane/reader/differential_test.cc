// Random documents and random query trees (terms, phrases with slop, ranges, nested
// AND/OR/NOT, all, empty, boosts) run through the engine and through a naive evaluator
// written independently here; both must select the same documents.
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/boost_query.h"
#include "vorlane/query/phrase_query.h"
#include "vorlane/query/range_query.h"
#include "vorlane/query/term_query.h"

#include "search_test_util.h"
#include "support/test_support.h"
#include "test_index.h"

namespace vorlane {
namespace {

using testing_search::AllScoredCollector;
using testing_search::TestFields;
using testing_search::TestIndex;

// One document as the naive evaluator sees it.
struct PlainDoc {
  std::vector<std::string> tokens;  // body, in order
  uint64_t n = 0;                   // fast u64 (column scan)
  int64_t i = 0;                    // indexed i64 (term scan)
  // Set only after the segment has been added; the predicates ignore it, so the test checks it
  // separately.
  bool deleted = false;
};

// A query with its naive meaning.
struct Generated {
  // Both halves must come from the same random draws, or a mismatch would say nothing about the
  // engine.
  QueryPtr query;
  std::function<bool(const PlainDoc&)> matches;
  std::string text;  // for failure messages
};

// The six entries must match the index range in word() and the six weights the test uses to fill
// documents.
const char* const kWords[] = {"a", "b", "c", "d", "e", "f"};

bool has_token(const PlainDoc& doc, const std::string& word) {
  return std::find(doc.tokens.begin(), doc.tokens.end(), word) != doc.tokens.end();
}

// Whether the words occur in order at positions whose shifted values (position plus the
// distance to the phrase's end) chain with summed distances of at most `slop`: a
// brute-force search over all choices of positions.
bool naive_phrase(const PlainDoc& doc, const std::vector<std::string>& words, uint32_t slop) {
  // Example for the phrase a b, where last is 1: in the document "a c b", a at 0 shifts to 1 and b
  // at 2 stays 2, so the distance is 1 and slop 1 matches but slop 0 doesn't. In "b a" the shifted
  // values are 2 and 0, so that document matches from slop 2 on.
  const int64_t last = int64_t(words.size()) - 1;
  // A std::function, so that the lambda can call itself by name through the reference capture.
  std::function<bool(size_t, int64_t, int64_t)> extend = [&](size_t k, int64_t previous,
                                                             int64_t used) {
    if (k == words.size()) return true;
    // Every occurrence is tried, since the nearest one for this word may leave too little slop for
    // the next.
    for (size_t p = 0; p < doc.tokens.size(); ++p) {
      if (doc.tokens[p] != words[k]) continue;
      const int64_t shifted = int64_t(p) + last - int64_t(k);
      // The first word has no predecessor, so it costs nothing and the initial value of previous
      // is not used.
      const int64_t cost = k == 0 ? 0 : std::abs(shifted - previous);
      if (used + cost <= int64_t(slop) && extend(k + 1, shifted, used + cost)) return true;
    }
    return false;
  };
  return extend(0, 0, 0);
}

class QueryGenerator {
 public:
  // Keeps references only, so the generator and the field handles must outlive this object. The
  // random source is shared with the test, and one extra draw anywhere changes the queries that
  // follow.
  QueryGenerator(std::mt19937& rng, const TestFields& fields) : rng_(rng), f_(fields) {}

  // At depth 0 only kinds 0 to 5 can be drawn, all of them leaves, which ends the recursion. Above
  // that, kind 6 is a boost and 7 to 9 fall to the default, so three draws in ten give a boolean
  // node.
  Generated any(int depth) {
    const int kind = std::uniform_int_distribution<int>(0, depth > 0 ? 9 : 5)(rng_);
    switch (kind) {
      case 0:
      case 1:
        return term();
      case 2:
        return phrase();
      case 3:
        return u64_range();
      case 4:
        return i64_range();
      case 5:
        return kind_of_all();
      case 6:
        return boost(depth);
      default:
        return boolean(depth);
    }
  }

  // Two or three words each searched in several places, all required: the shape of a
  // user's query over default fields (an intersection of unions).
  Generated all_of_unions() {
    const int n = std::uniform_int_distribution<int>(2, 3)(rng_);
    std::vector<BooleanQuery::Clause> clauses;
    std::vector<std::function<bool(const PlainDoc&)>> parts;
    std::string text = "(";
    for (int k = 0; k < n; ++k) {
      const int alternatives_count = std::uniform_int_distribution<int>(1, 3)(rng_);
      std::vector<BooleanQuery::Clause> alternatives;
      std::vector<std::function<bool(const PlainDoc&)>> any_of;
      text += "+(";
      for (int j = 0; j < alternatives_count; ++j) {
        // Mostly plain terms, otherwise a leaf of some kind, so a phrase, a range or an empty
        // query can also stand inside a union.
        Generated child = std::bernoulli_distribution(0.7)(rng_) ? term() : any(0);
        text += child.text + " ";
        alternatives.emplace_back(Occur::kShould, std::move(child.query));
        any_of.push_back(std::move(child.matches));
      }
      text += ") ";
      clauses.emplace_back(Occur::kMust, std::make_unique<BooleanQuery>(std::move(alternatives)));
      // Captured by value because any_of ends with this loop pass, while the predicate is called
      // long after.
      parts.push_back([any_of](const PlainDoc& d) {
        return std::any_of(any_of.begin(), any_of.end(), [&](const auto& m) { return m(d); });
      });
    }
    text += ")";
    auto matches = [parts](const PlainDoc& d) {
      return std::all_of(parts.begin(), parts.end(), [&](const auto& m) { return m(d); });
    };
    return {std::make_unique<BooleanQuery>(std::move(clauses)), matches, text};
  }

 private:
  std::string word() { return kWords[std::uniform_int_distribution<int>(0, 5)(rng_)]; }

  Generated term() {
    const std::string w = word();
    return {
        std::make_unique<TermQuery>(Term::from_field_text(f_.body, w), IndexRecordOption::kFreq),
        [w](const PlainDoc& d) { return has_token(d, w); }, w};
  }

  Generated phrase() {
    const int len = std::uniform_int_distribution<int>(2, 3)(rng_);
    const uint32_t slop = std::uniform_int_distribution<uint32_t>(0, 3)(rng_);
    std::vector<std::string> words;
    std::vector<std::pair<uint32_t, Term>> terms;
    for (int k = 0; k < len; ++k) {
      // Words may repeat within a phrase; the offsets 0, 1, 2 ask for adjacent positions when slop
      // is 0.
      words.push_back(word());
      terms.emplace_back(uint32_t(k), Term::from_field_text(f_.body, words.back()));
    }
    std::string text = "\"";
    for (const std::string& w : words)
      text += w + " ";
    text += "\"~" + std::to_string(slop);
    return {std::make_unique<PhraseQuery>(std::move(terms), slop),
            [words, slop](const PlainDoc& d) { return naive_phrase(d, words, slop); }, text};
  }

  // Returns the engine's bound together with a predicate of the same meaning. The flag lower picks
  // the direction of the comparison, so an excluded 5 means x > 5 as a lower bound and x < 5 as an
  // upper one.
  template <typename T>
  std::pair<Bound<T>, std::function<bool(T)>> random_bound(bool lower, T lo, T hi) {
    const T v = std::uniform_int_distribution<T>(lo, hi)(rng_);
    switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
      case 0:
        return {Bound<T>::included(v), [v, lower](T x) { return lower ? x >= v : x <= v; }};
      case 1:
        return {Bound<T>::excluded(v), [v, lower](T x) { return lower ? x > v : x < v; }};
      default:
        return {Bound<T>::unbounded(), [](T) { return true; }};
    }
  }

  // The two ends are drawn independently, so the lower may exceed the upper, as in 40 to 10. The
  // predicates then accept nothing, and the engine has to return no documents either.
  Generated u64_range() {
    auto [lower, lower_ok] = random_bound<uint64_t>(true, 0, 60);
    auto [upper, upper_ok] = random_bound<uint64_t>(false, 0, 60);
    return {std::make_unique<RangeQuery>(RangeQuery::new_u64_bounds("n", lower, upper)),
            [lower_ok = lower_ok, upper_ok = upper_ok](const PlainDoc& d) {
              return lower_ok(d.n) && upper_ok(d.n);
            },
            "n-range"};
  }

  Generated i64_range() {
    auto [lower, lower_ok] = random_bound<int64_t>(true, -30, 30);
    auto [upper, upper_ok] = random_bound<int64_t>(false, -30, 30);
    return {std::make_unique<RangeQuery>(RangeQuery::new_i64_bounds("i", lower, upper)),
            [lower_ok = lower_ok, upper_ok = upper_ok](const PlainDoc& d) {
              return lower_ok(d.i) && upper_ok(d.i);
            },
            "i-range"};
  }

  Generated kind_of_all() {
    if (std::bernoulli_distribution(0.8)(rng_)) {
      return {std::make_unique<AllQuery>(), [](const PlainDoc&) { return true; }, "*"};
    }
    return {std::make_unique<EmptyQuery>(), [](const PlainDoc&) { return false; }, "EMPTY"};
  }

  Generated boost(int depth) {
    Generated inner = any(depth - 1);
    // A boost changes scores but not which documents match, so the inner predicate is reused
    // unchanged.
    return {std::make_unique<BoostQuery>(std::move(inner.query), 2.5f), inner.matches,
            "(" + inner.text + ")^2.5"};
  }

  Generated boolean(int depth) {
    // Zero clauses are allowed; such a query matches nothing, because any_should stays false.
    const int n = std::uniform_int_distribution<int>(0, 4)(rng_);
    std::vector<BooleanQuery::Clause> clauses;
    std::vector<std::pair<Occur, std::function<bool(const PlainDoc&)>>> parts;
    std::string text = "(";
    for (int k = 0; k < n; ++k) {
      // The cast relies on the Occur values being 0, 1 and 2.
      const Occur occur = Occur(std::uniform_int_distribution<int>(0, 2)(rng_));
      Generated child = any(depth - 1);
      text += std::string(occur_name(occur)) + ":" + child.text + " ";
      clauses.emplace_back(occur, std::move(child.query));
      parts.emplace_back(occur, std::move(child.matches));
    }
    text += ")";
    // A failed must or a hit must-not rejects at once. If there is a must, the should clauses are
    // optional; without one, at least one should has to hit. So a query made only of must-nots
    // selects nothing, even for documents that none of them excludes.
    auto matches = [parts](const PlainDoc& d) {
      bool any_must = false, any_should = false, some_should = false;
      for (const auto& [occur, m] : parts) {
        const bool hit = m(d);
        if (occur == Occur::kMust) {
          any_must = true;
          if (!hit) return false;
        } else if (occur == Occur::kMustNot) {
          if (hit) return false;
        } else {
          any_should = true;
          some_should = some_should || hit;
        }
      }
      if (any_must) return true;
      return any_should && some_should;
    };
    return {std::make_unique<BooleanQuery>(std::move(clauses)), matches, text};
  }

  std::mt19937& rng_;
  const TestFields& f_;
};

TEST(DifferentialTest, EngineAgreesWithNaiveEvaluation) {
  // The fixed seed makes a failing round repeatable, though the standard distributions may draw
  // differently under another standard library.
  std::mt19937 rng(20240611);
  TestFields f;
  TestIndex index(testing_search::test_schema(f));
  // Segments of different sizes; the largest spans several blocks and union windows.
  std::vector<std::vector<PlainDoc>> segments;
  for (const int size : {0, 1, 60, 300, 5000}) {
    std::vector<PlainDoc> plain;
    std::vector<VorlaneDocument> docs;
    std::uniform_int_distribution<int> len(0, 10);
    // Uneven weights make "a" frequent and "e" and "f" rare, so the terms differ in how many
    // documents they match.
    std::discrete_distribution<int> pick({30, 20, 15, 15, 10, 10});
    for (int d = 0; d < size; ++d) {
      PlainDoc p;
      for (int k = len(rng); k > 0; --k)
        p.tokens.push_back(kWords[pick(rng)]);
      // The same 0 to 60 span as the query bounds, so that ranges tend to cut through the values.
      p.n = std::uniform_int_distribution<uint64_t>(0, 60)(rng);
      p.i = std::uniform_int_distribution<int64_t>(-30, 30)(rng);
      VorlaneDocument doc;
      std::string text;
      for (const std::string& t : p.tokens)
        text += t + " ";
      doc.add_text(f.body, text);
      doc.add_u64(f.n, p.n);
      doc.add_i64(f.i, p.i);
      docs.push_back(std::move(doc));
      plain.push_back(std::move(p));
    }
    // Skipping the push as well keeps positions in segments equal to the engine's segment
    // ordinals: sizes 1, 60, 300 and 5000 become 0 to 3.
    if (docs.empty()) continue;  // an empty segment is never committed
    ASSERT_OK(index.add_segment(std::move(docs)));
    segments.push_back(std::move(plain));
  }
  // Delete a few documents of the largest segment.
  std::vector<DocId> deleted;
  // Marks documents 0, 7, 14 and so on up to 4998, which is 715 of 5000, in both the engine's list
  // and the plain copy.
  for (DocId d = 0; d < segments.back().size(); d += 7) {
    deleted.push_back(d);
    segments.back()[d].deleted = true;
  }
  ASSERT_OK(index.delete_docs(segments.size() - 1, deleted));
  // Taken after the deletion, so that the searcher sees it.
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index.searcher());

  QueryGenerator generator(rng, f);
  size_t total_docs = 0;
  for (const auto& segment : segments)
    total_docs += segment.size();
  int selective = 0;  // rounds that matched some but not all documents
  // After the random trees, intersections of unions, which count through bit sets.
  for (int round = 0; round < 350; ++round) {
    // 250 rounds of random trees up to three levels above the leaves, then 100 intersections of
    // unions.
    const Generated g = round < 250 ? generator.any(3) : generator.all_of_unions();
    SCOPED_TRACE(std::to_string(round) + ": " + g.text);
    std::vector<DocAddress> expected;
    // Walks segments, then documents, in rising order. The comparisons below are ordered, so the
    // collectors must return addresses in that order too.
    for (SegmentOrdinal s = 0; s < segments.size(); ++s) {
      for (DocId d = 0; d < segments[s].size(); ++d) {
        if (!segments[s][d].deleted && g.matches(segments[s][d])) expected.push_back({s, d});
      }
    }
    ASSERT_OK_AND_ASSIGN(const std::vector<DocAddress> got,
                         searcher.search(*g.query, DocSetCollector()));
    ASSERT_EQ(got, expected) << g.query->debug_string();
    // Expected holds live documents only, so "all" means 5361 minus 715, or 4646.
    if (!expected.empty() && expected.size() < total_docs - deleted.size()) ++selective;
    ASSERT_OK_AND_ASSIGN(const uint64_t count, searcher.search(*g.query, Count()));
    ASSERT_EQ(count, expected.size());
    // The scored road selects the same documents.
    ASSERT_OK_AND_ASSIGN(auto scored, searcher.search(*g.query, AllScoredCollector()));
    std::vector<DocAddress> scored_docs;
    for (const auto& hit : scored)
      scored_docs.push_back(hit.second);
    ASSERT_EQ(scored_docs, expected);
    // So does top-k collection with pruning, up to its limit.
    ASSERT_OK_AND_ASSIGN(const auto top, searcher.search(*g.query, TopDocs::with_limit(5)));
    // Checks only the number of hits: 3 matches give 3, and 100 give 5.
    ASSERT_EQ(top.size(), std::min<size_t>(5, expected.size()));
  }
  // The generator must not degenerate into queries that match nothing or everything.
  EXPECT_GT(selective, 100);
}

}  // namespace
}  // namespace vorlane
