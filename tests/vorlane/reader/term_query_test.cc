// Term and boolean queries over segments written by the segment writer.
#include "vorlane/query/term_query.h"

#include <cmath>

#include <gtest/gtest.h>

#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/boost_query.h"

#include "search_test_util.h"
#include "support/test_support.h"
#include "test_index.h"

namespace vorlane {
namespace {

using testing_search::AllScoredCollector;
using testing_search::TestFields;
using testing_search::TestIndex;

// Fixture with one RAM index per test. Tests write segments through index_, then either take a
// Searcher themselves or go through count(). Each add_segment call commits one segment, so the
// order of the calls fixes the segment ordinals used in addresses such as {0, 2}: segment 0,
// document 2.
class TermQueryTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so f_ has to stay declared above index_: the
  // initializer of index_ hands f_ to test_schema, which must not receive an object that is not
  // yet constructed.
  TermQueryTest() : index_(testing_search::test_schema(f_)) {}

  // An empty body or title leaves that field out of the document instead of adding an empty text,
  // while n is added even when the caller passes nothing, as 0.
  VorlaneDocument doc(std::string_view body, uint64_t n = 0, std::string_view title = "") {
    VorlaneDocument d;
    if (!body.empty()) d.add_text(f_.body, body);
    if (!title.empty()) d.add_text(f_.title, title);
    d.add_u64(f_.n, n);
    return d;
  }
  QueryPtr term(Field field, std::string_view text,
                IndexRecordOption option = IndexRecordOption::kFreq) {
    return std::make_unique<TermQuery>(Term::from_field_text(field, text), option);
  }
  // Opens a new searcher per call, so segments committed since the last call are counted. A failed
  // search records a test failure and yields 0, so a case that expects 0 cannot pass by way of an
  // error.
  uint64_t count(const Query& query) {
    Result<Searcher> searcher = index_.searcher();
    EXPECT_OK(searcher);
    Result<uint64_t> n = searcher->search(query, Count());
    EXPECT_OK(n);
    return n.ok() ? *n : 0;
  }

  TestFields f_;
  TestIndex index_;
};

TEST_F(TermQueryTest, TermInEveryDocumentHasASmallPositiveIdf) {
  ASSERT_OK(index_.add_segment({doc("a b"), doc("a"), doc("a c a")}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  ASSERT_OK_AND_ASSIGN(const Explanation e, searcher.explain(*term(f_.body, "a"), {0, 2}));
  ASSERT_EQ(e.details().size(), 3u);
  // With 3 documents that all contain the term, the idf is ln(1 + (3 - 3 + 0.5) / (3 + 0.5)),
  // about 0.134. The 1 inside the logarithm keeps it above zero even for a term found everywhere.
  const float idf = e.details()[1].value();
  EXPECT_GT(idf, 0.0f);
  EXPECT_FLOAT_EQ(idf, std::log(1.0f + 0.5f / 3.5f));
  EXPECT_FLOAT_EQ(e.details()[2].details()[0].value(), 2.0f);  // tf of "a" in doc 2
  EXPECT_FLOAT_EQ(e.details()[2].details()[3].value(), 3.0f);  // dl
  // Document 1 is just "a", so explaining "b" there has to be an error, not an explanation with
  // score 0.
  EXPECT_THAT(searcher.explain(*term(f_.body, "b"), {0, 1}),
              IsErrorWith("Document #(1) does not match"));
}

TEST_F(TermQueryTest, FieldWithoutFieldNormsScoresAsLengthOne) {
  ASSERT_OK(
      index_.add_segment({doc("", 0, "x"), doc("", 0, "x y y y y y y y y"), doc("", 0, "z")}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  ASSERT_OK_AND_ASSIGN(auto hits, searcher.search(*term(f_.title, "x"), AllScoredCollector()));
  ASSERT_EQ(hits.size(), 2u);
  // Both titles hold "x" once, but one has 1 token and the other 10. Equal scores show that the
  // length plays no part when the field keeps no norms.
  EXPECT_FLOAT_EQ(hits[0].first, hits[1].first);
  ASSERT_OK_AND_ASSIGN(const Explanation e, searcher.explain(*term(f_.title, "x"), {0, 1}));
  EXPECT_FLOAT_EQ(e.details()[2].details()[3].value(), 1.0f);  // dl
}

TEST_F(TermQueryTest, NotIndexedFieldFailsBeforeAnySegmentIsRead) {
  ASSERT_OK(index_.add_segment({doc("a")}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  const TermQuery query(Term::from_field_u64(f_.plain, 1), IndexRecordOption::kBasic);
  EXPECT_THAT(searcher.search(query, Count()),
              IsErrorWith("Schema error: 'Field \"plain\" is not indexed.'"));
  // Also when there is no segment at all.
  TestIndex empty(index_.schema());
  ASSERT_OK(empty.commit());
  ASSERT_OK_AND_ASSIGN(const Searcher none, empty.searcher());
  EXPECT_THAT(none.search(query, Count()), IsErrorWith("is not indexed"));
}

TEST_F(TermQueryTest, LooksTermsUpByValueBytesOnly) {
  ASSERT_OK(index_.add_segment({doc("", 42), doc("", 7), doc("", 42)}));
  Bytes be;
  put_u64_be(be, 42);
  // The term is built as text, yet it finds both documents with n = 42, because its bytes equal
  // the 8 big-endian bytes under which the number is indexed. The type of the term does not enter
  // the lookup.
  EXPECT_EQ(
      count(TermQuery(Term::from_field_text(f_.n, as_string_view(be)), IndexRecordOption::kBasic)),
      2u);
  // The two characters "42" are other bytes than the encoded number, so nothing matches and no
  // error is raised.
  EXPECT_EQ(count(TermQuery(Term::from_field_text(f_.n, "42"), IndexRecordOption::kBasic)), 0u);
  EXPECT_EQ(count(TermQuery(Term::from_field_u64(f_.n, 7), IndexRecordOption::kBasic)), 1u);
}

TEST_F(TermQueryTest, BooleanEdgeCases) {
  // Segment 0 holds "b"; segment 1 does not.
  ASSERT_OK(index_.add_segment({doc("a b"), doc("a"), doc("b c")}));
  ASSERT_OK(index_.add_segment({doc("a"), doc("a c"), doc("c")}));
  struct Case {
    const char* name;
    std::vector<std::pair<Occur, std::string>> clauses;
    // Total over both segments. For the must-not case, segment 0 gives only its document 1, since
    // the other two hold "b", and segment 1 gives all three, which makes 4.
    uint64_t expected;
  };
  const Case cases[] = {
      {"a term absent from a segment empties the intersection there",
       {{Occur::kMust, "a"}, {Occur::kMust, "b"}},
       1},
      {"only excluded terms match nothing", {{Occur::kMustNot, "a"}, {Occur::kMustNot, "b"}}, 0},
      {"unscored, must and should match the must documents",
       {{Occur::kMust, "a"}, {Occur::kShould, "c"}},
       4},
      {"must not", {{Occur::kShould, "a"}, {Occur::kShould, "c"}, {Occur::kMustNot, "b"}}, 4},
      {"should of an absent term", {{Occur::kShould, "zzz"}, {Occur::kShould, "b"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BooleanQuery::Clause> clauses;
    for (const auto& [occur, word] : c.clauses)
      clauses.emplace_back(occur, term(f_.body, word));
    const BooleanQuery query(std::move(clauses));
    EXPECT_EQ(count(query), c.expected);
    // The scored road matches the same documents.
    ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
    ASSERT_OK_AND_ASSIGN(const auto scored, searcher.search(query, AllScoredCollector()));
    EXPECT_EQ(scored.size(), c.expected);
  }
}

TEST_F(TermQueryTest, UnscoredBlocksOfExactly128Matches) {
  std::vector<VorlaneDocument> docs;
  for (int i = 0; i < 200; ++i)
    docs.push_back(doc(i < 128 ? "hit" : "miss"));
  ASSERT_OK(index_.add_segment(std::move(docs)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // Scoring is disabled and only the schema is passed, so this weight is built without any
  // searcher statistics.
  ASSERT_OK_AND_ASSIGN(const WeightPtr weight,
                       term(f_.body, "hit")->weight(ScoringSetting::disabled(index_.schema())));
  std::vector<size_t> blocks;
  ASSERT_OK(weight->for_each_no_score(
      searcher.segment_reader(0), [&](std::span<const DocId> d) { blocks.push_back(d.size()); }));
  // The callback gets full blocks of 64 and then the remainder. As 128 is a multiple of 64, the
  // remainder is an empty span, so a callback must accept a block of size 0.
  EXPECT_EQ(blocks, (std::vector<size_t>{64, 64, 0}));
  ASSERT_OK_AND_ASSIGN(const uint32_t n, weight->count(searcher.segment_reader(0)));
  EXPECT_EQ(n, 128u);
}

TEST_F(TermQueryTest, BoostMultipliesScores) {
  ASSERT_OK(index_.add_segment({doc("a b"), doc("a")}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  ASSERT_OK_AND_ASSIGN(auto plain, searcher.search(*term(f_.body, "a"), AllScoredCollector()));
  ASSERT_OK_AND_ASSIGN(auto boosted,
                       searcher.search(BoostQuery(term(f_.body, "a"), 3.0f), AllScoredCollector()));
  ASSERT_EQ(plain.size(), boosted.size());
  for (size_t k = 0; k < plain.size(); ++k) {
    // Compares hit by hit, which relies on both searches returning the documents in the same
    // order.
    EXPECT_FLOAT_EQ(boosted[k].first, 3.0f * plain[k].first);
  }
  ASSERT_OK_AND_ASSIGN(auto all, searcher.search(BoostQuery(std::make_unique<AllQuery>(), 2.0f),
                                                 AllScoredCollector()));
  ASSERT_EQ(all.size(), 2u);
  // AllQuery gives each document a score of 1, so the boost itself becomes the score.
  EXPECT_FLOAT_EQ(all[0].first, 2.0f);
}

TEST_F(TermQueryTest, DebugStrings) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::kMust, term(f_.body, "cat"));
  clauses.emplace_back(Occur::kMustNot, std::make_unique<AllQuery>());
  EXPECT_EQ(BooleanQuery(std::move(clauses)).debug_string(),
            "BooleanQuery { subqueries: [(Must, TermQuery(Term(field=0, type=Str, \"cat\"))), "
            "(MustNot, AllQuery)] }");
  // A numeric term is decoded and printed without quotes, unlike the text term above.
  EXPECT_EQ(TermQuery(Term::from_field_u64(f_.n, 5), IndexRecordOption::kBasic).debug_string(),
            "TermQuery(Term(field=2, type=U64, 5))");
}

}  // namespace
}  // namespace vorlane
