/*
 * Checks BM25 scoring from the inverse document frequency up to the explanation tree and its JSON
 * text. Expected values are recomputed here from the formula with K1 = 1.2 and B = 0.75, so a
 * changed constant or a rearranged term shows up. Weights come either straight from counts through
 * for_one_term or, through for_terms, from FakeStatistics, whose public members a test sets before
 * it asks for a weight.
 */
#include "vorlane/query/bm25.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vorlane {
namespace {

// Holds the collection statistics in plain members, so a test can change them between two calls.
// The defaults give an average field length of 1000 / 100 = 10 tokens.
class FakeStatistics final : public Bm25StatisticsProvider {
 public:
  Result<uint64_t> total_num_docs() const override { return num_docs; }
  Result<uint64_t> total_num_tokens(Field) const override { return num_tokens; }
  Result<uint64_t> doc_freq(const Term& term) const override {
    // Only the lookup per term fails; both totals still succeed. An error seen by a caller
    // therefore came through the document frequencies.
    if (failing) return Error::data_corrupted("no statistics");
    const auto it = doc_freqs.find(std::string(*term.as_str()));
    // A term without an entry counts as occurring in no document, which is not an error.
    return it == doc_freqs.end() ? 0 : it->second;
  }

  uint64_t num_docs = 100;
  uint64_t num_tokens = 1000;
  std::map<std::string, uint64_t> doc_freqs;
  bool failing = false;
};

TEST(Bm25Test, Idf) {
  // With n = 1 and N = 100, (N - n + 0.5) / (n + 0.5) is 99.5 / 1.5.
  EXPECT_FLOAT_EQ(bm25_idf(1, 100), std::log(1.0f + 99.5f / 1.5f));
  // A term in every document is nearly worthless but never negative.
  for (const uint64_t n : {1u, 10u, 1000u}) {
    // With n = N the numerator shrinks to 0.5, and the 1 inside the logarithm keeps the result
    // above zero.
    const Score idf = bm25_idf(n, n);
    EXPECT_GT(idf, 0.0f);
    EXPECT_FLOAT_EQ(idf, std::log(1.0f + 0.5f / (float(n) + 0.5f)));
  }
}

TEST(Bm25Test, DocFreqAboveDocCountOfADamagedSegmentScoresAsEveryDocument) {
  // The frequency is capped at the document count. Without the cap, 10 - 11 in unsigned arithmetic
  // would wrap to a huge number.
  EXPECT_FLOAT_EQ(bm25_idf(11, 10), bm25_idf(10, 10));
  // Both sides come to log(1 + 0.5 / 0.5), the logarithm of 2.
  EXPECT_FLOAT_EQ(bm25_idf(UINT64_MAX, 0), bm25_idf(0, 0));
}

TEST(Bm25Test, ScoreFollowsTheFormula) {
  const Bm25Weight weight = Bm25Weight::for_one_term(10, 100, 8.0f);
  const Score idf = bm25_idf(10, 100);
  // The factor K1 + 1 = 2.2 is already part of the weight, so score has only the frequency part
  // left to multiply.
  EXPECT_FLOAT_EQ(weight.weight(), idf * 2.2f);
  // Ids up to 40 stand for their own length; id 41 for 42, id 255 for 2013265944.
  struct Case {
    uint8_t id;
    float length;
    uint32_t tf;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{8, 8, 3}, Case{40, 40, 1}, Case{41, 42, 2},
                        Case{255, 2013265944.0f, 5}}) {
    SCOPED_TRACE(int(c.id));
    // A field of average length gives a norm of exactly K1: for id 8, 1.2 * (0.25 + 0.75 * 8 / 8)
    // = 1.2, and a frequency of 3 then contributes 3 / 4.2.
    const float norm = 1.2f * (1.0f - 0.75f + 0.75f * c.length / 8.0f);
    EXPECT_FLOAT_EQ(weight.score(c.id, c.tf), idf * 2.2f * float(c.tf) / (float(c.tf) + norm));
  }
  // The bound holds for short fields with huge frequencies too.
  for (const uint32_t tf : {1u, 1000u, 2013265944u, UINT32_MAX}) {
    // tf / (tf + norm) approaches 1 and in float arithmetic can round to it, so the bound may be
    // reached but not passed.
    for (const uint8_t id : {0, 1, 40, 255}) {
      EXPECT_GE(weight.max_score(), weight.score(id, tf)) << int(id) << " " << tf;
    }
  }
  EXPECT_FLOAT_EQ(weight.boost_by(2.0f).score(8, 3), 2.0f * weight.score(8, 3));
}

TEST(Bm25Test, ExplanationTexts) {
  const Bm25Weight weight = Bm25Weight::for_one_term(10, 100, 8.0f);
  // The arguments are the field length id and the term frequency, in the same order as for score.
  const Explanation e = weight.explain(8, 3);
  EXPECT_EQ(e.description(), "TermQuery, product of...");
  EXPECT_FLOAT_EQ(e.value(), weight.score(8, 3));
  ASSERT_EQ(e.details().size(), 3u);
  EXPECT_EQ(e.details()[0].description(), "(K1+1)");
  EXPECT_FLOAT_EQ(e.details()[0].value(), 2.2f);
  const Explanation& idf = e.details()[1];
  EXPECT_EQ(idf.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_EQ(idf.details().size(), 2u);
  EXPECT_EQ(idf.details()[0].description(), "n, number of docs containing this term");
  EXPECT_EQ(idf.details()[0].value(), 10.0f);
  EXPECT_EQ(idf.details()[1].description(), "N, total number of docs");
  EXPECT_EQ(idf.details()[1].value(), 100.0f);
  const Explanation& tf = e.details()[2];
  EXPECT_EQ(tf.description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  std::vector<std::pair<std::string, float>> parts;
  for (const Explanation& d : tf.details())
    parts.emplace_back(d.description(), d.value());
  const std::vector<std::pair<std::string, float>> expected = {
      {"freq, occurrences of term within document", 3.0f},
      {"k1, term saturation parameter", 1.2f},
      {"b, length normalization parameter", 0.75f},
      {"dl, length of field", 8.0f},
      {"avgdl, average length of field", 8.0f}};
  EXPECT_EQ(parts, expected);
  // The factors multiply to the score.
  EXPECT_FLOAT_EQ(e.details()[0].value() * idf.value() * tf.value(), e.value());
}

TEST(Bm25Test, PlaceholderStandsInWithoutStatistics) {
  const Bm25Weight weight = Bm25Weight::placeholder();
  EXPECT_FLOAT_EQ(weight.weight(), 2.2f);
  EXPECT_FLOAT_EQ(weight.average_fieldnorm(), 1.0f);
  const Explanation e = weight.explain(1, 1);
  ASSERT_EQ(e.details().size(), 3u);
  EXPECT_EQ(e.details()[1].description(), "<no score>");
}

TEST(Bm25Test, PhraseSumsTheIdfsOfItsTerms) {
  FakeStatistics stats;
  stats.doc_freqs = {{"new", 10}, {"york", 3}};
  const Field body(2);
  const std::vector<Term> terms = {Term::from_field_text(body, "new"),
                                   Term::from_field_text(body, "york")};
  ASSERT_OK_AND_ASSIGN(const Bm25Weight weight, Bm25Weight::for_terms(stats, terms));
  EXPECT_FLOAT_EQ(weight.weight(), (bm25_idf(10, 100) + bm25_idf(3, 100)) * 2.2f);
  // 1000 tokens over 100 documents.
  EXPECT_FLOAT_EQ(weight.average_fieldnorm(), 10.0f);

  ASSERT_OK_AND_ASSIGN(const Bm25Weight one, Bm25Weight::for_terms(stats, {terms.data(), 1}));
  EXPECT_FLOAT_EQ(one.weight(), bm25_idf(10, 100) * 2.2f);

  // The weights built above keep their values; the next call asks the provider again and has to
  // pass its error on.
  stats.failing = true;
  EXPECT_THAT(Bm25Weight::for_terms(stats, terms), IsErrorWith("no statistics"));
}

TEST(Bm25Test, TermsOfDifferentFieldsStopTheProgram) {
  FakeStatistics stats;
  const std::vector<Term> terms = {Term::from_field_text(Field(0), "a"),
                                   Term::from_field_text(Field(1), "b")};
  // The statement runs in a child process, so the abort does not end the test run.
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, terms),
               "All terms must belong to the same field.");
}

TEST(ExplanationTest, PrettyJson) {
  Explanation e("sum", 3.0f);
  e.add_const("a", 1.0f);
  e.add_context("why");
  // Whole numbers keep a decimal, as in 3.0, and the child without details or context leaves both
  // keys out.
  EXPECT_EQ(e.to_pretty_json(),
            "{\n"
            "  \"value\": 3.0,\n"
            "  \"description\": \"sum\",\n"
            "  \"details\": [\n"
            "    {\n"
            "      \"value\": 1.0,\n"
            "      \"description\": \"a\"\n"
            "    }\n"
            "  ],\n"
            "  \"context\": [\n"
            "    \"why\"\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace vorlane
