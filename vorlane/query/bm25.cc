/*
 * Turns index-wide statistics into BM25 weights, scaled by boosts and explained on request.
 * for_terms() reads token and document totals, derives the average field length and an idf, and
 * hands them to the private constructor, which works out the norm table once. Scoring then needs
 * only that table and the combined weight, while explain() also uses the idf breakdown kept from
 * construction.
 */
#include "vorlane/query/bm25.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "vorlane/fieldnorm/fieldnorm_format.h"

namespace vorlane {
namespace {

Explanation idf_explanation(uint64_t doc_freq, uint64_t doc_count) {
  Explanation idf("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                  bm25_idf(doc_freq, doc_count));
  idf.add_const("n, number of docs containing this term", Score(doc_freq));
  idf.add_const("N, total number of docs", Score(doc_count));
  return idf;
}

}  // namespace

Score bm25_idf(uint64_t doc_freq, uint64_t doc_count) {
  // Only a damaged segment claims a term in more documents than it holds: score the term
  // as one found in every document rather than stop the program over a file it read.
  doc_freq = std::min(doc_freq, doc_count);
  // Adding 1 inside the logarithm keeps the result positive even for a term in every document:
  // with 10 of 10, x is 0.5 / 10.5, about 0.048, and the idf about 0.047.
  const Score x = (Score(doc_count - doc_freq) + 0.5f) / (Score(doc_freq) + 0.5f);
  return std::log(1.0f + x);
}

Bm25Weight::Bm25Weight(std::optional<Explanation> idf_explanation, Score idf,
                       Score average_fieldnorm)
    : idf_explanation_(std::move(idf_explanation)),
      idf_(idf),
      weight_(idf * (1.0f + kBm25K1)),
      average_fieldnorm_(average_fieldnorm) {
  for (size_t id = 0; id < norm_.size(); ++id) {
    // A field of average length gets 1.2 * (0.25 + 0.75) = 1.2, one of twice that length 1.2 *
    // (0.25 + 1.5) = 2.1. For a single occurrence the frequency part then drops from 1 / 2.2 to 1
    // / 3.1, so longer fields score lower.
    norm_[id] = kBm25K1 *
                (1.0f - kBm25B + kBm25B * Score(id_to_fieldnorm(uint8_t(id))) / average_fieldnorm);
  }
}

Result<Bm25Weight> Bm25Weight::for_terms(const Bm25StatisticsProvider& stats,
                                         std::span<const Term> terms) {
  VL_CHECK(!terms.empty(), "a BM25 weight needs at least one term");
  const Field field = terms.front().field();
  // One average length and one norm table serve the whole weight, so the terms must share the
  // field whose tokens are totalled below.
  for (const Term& term : terms) {
    if (term.field() != field) VL_PANIC("All terms must belong to the same field.");
  }
  VL_TRY_ASSIGN(const uint64_t total_num_tokens, stats.total_num_tokens(field));
  VL_TRY_ASSIGN(const uint64_t total_num_docs, stats.total_num_docs());
  const Score average_fieldnorm = Score(total_num_tokens) / Score(total_num_docs);
  if (terms.size() == 1) {
    VL_TRY_ASSIGN(const uint64_t doc_freq, stats.doc_freq(terms.front()));
    return for_one_term(doc_freq, total_num_docs, average_fieldnorm);
  }
  Score idf_sum = 0.0f;
  std::vector<Explanation> idfs;
  for (const Term& term : terms) {
    VL_TRY_ASSIGN(const uint64_t doc_freq, stats.doc_freq(term));
    idfs.push_back(idf_explanation(doc_freq, total_num_docs));
    // Summing the values of the explanations themselves keeps the reported details in step with
    // the idf used for scoring.
    idf_sum += idfs.back().value();
  }
  Explanation idf("idf", idf_sum);
  for (Explanation& term_idf : idfs) {
    idf.add_detail(std::move(term_idf));
  }
  return Bm25Weight(std::move(idf), idf_sum, average_fieldnorm);
}

Bm25Weight Bm25Weight::for_one_term(uint64_t term_doc_freq, uint64_t total_num_docs,
                                    Score average_fieldnorm) {
  Explanation idf = idf_explanation(term_doc_freq, total_num_docs);
  const Score value = idf.value();
  return Bm25Weight(std::move(idf), value, average_fieldnorm);
}

Bm25Weight Bm25Weight::placeholder() {
  // Every clause of a search without scores takes one: the table is worked out once.
  static const Bm25Weight* const kPlaceholder = new Bm25Weight(std::nullopt, 1.0f, 1.0f);
  return *kPlaceholder;
}

Bm25Weight Bm25Weight::boost_by(Score boost) const {
  Bm25Weight boosted = *this;
  // Boosts multiply across calls: 2 and then 3 gives 6. The norm table does not depend on the
  // boost and is copied unchanged.
  boosted.boost_ = boost_ * boost;
  boosted.weight_ = weight_ * boost;
  return boosted;
}

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const Score tf = Score(term_freq);
  Explanation freq_part("freq / (freq + k1 * (1 - b + b * dl / avgdl))",
                        tf / (tf + norm_[fieldnorm_id]));
  freq_part.add_const("freq, occurrences of term within document", tf);
  freq_part.add_const("k1, term saturation parameter", kBm25K1);
  freq_part.add_const("b, length normalization parameter", kBm25B);
  freq_part.add_const("dl, length of field", Score(id_to_fieldnorm(fieldnorm_id)));
  freq_part.add_const("avgdl, average length of field", average_fieldnorm_);

  // The value comes from score() itself; the details added below are its factors.
  Explanation explanation("TermQuery, product of...", score(fieldnorm_id, term_freq));
  if (boost_ != 1.0f) explanation.add_const("boost", boost_);
  explanation.add_const("(K1+1)", 1.0f + kBm25K1);
  explanation.add_detail(idf_explanation_ ? *idf_explanation_ : Explanation("<no score>", idf_));
  explanation.add_detail(std::move(freq_part));
  return explanation;
}

}  // namespace vorlane
