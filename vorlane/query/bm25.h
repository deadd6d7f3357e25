#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/query/explanation.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/term.h"

namespace vorlane {

inline constexpr Score kBm25K1 = 1.2f;
inline constexpr Score kBm25B = 0.75f;

// Index-wide statistics for BM25, normally the searcher's sums over its segments.
class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  // The sum of the segments' document counts.
  virtual Result<uint64_t> total_num_docs() const = 0;
  // The sum of the field's token counts.
  virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  // The number of documents holding the term.
  virtual Result<uint64_t> doc_freq(const Term& term) const = 0;
};

// ln(1 + (N - n + 0.5) / (n + 0.5)) with N = doc_count, n = doc_freq.
// n > N stops the program ("{N} >= {n}").
Score bm25_idf(uint64_t doc_freq, uint64_t doc_count);

// The BM25 scoring of one term or phrase: weight = boost x idf x (K1 + 1) and a 256-entry
// table norm[id] = K1 x (1 - B + B x length(id) / average length), so that a document
// costs one lookup and one division. Immutable; cheap enough to copy per segment.
class Bm25Weight {
 public:
  // The weight of a term, or of a phrase (the sum of its terms' idfs), from index-wide
  // statistics. Errors are the provider's. REQUIRES: terms not empty; terms of different
  // fields stop the program ("All terms must belong to the same field.").
  static Result<Bm25Weight> for_terms(const Bm25StatisticsProvider& stats,
                                      std::span<const Term> terms);
  static Bm25Weight for_one_term(uint64_t term_doc_freq, uint64_t total_num_docs,
                                 Score average_fieldnorm);
  // Stands in when scoring is disabled: idf 1, average length 1, explained as "<no score>".
  static Bm25Weight placeholder();

  Bm25Weight boost_by(Score boost) const;

  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const Score tf = Score(term_freq);
    return weight_ * (tf / (tf + norm_[fieldnorm_id]));
  }
  // An upper bound of every score of the term: tf / (tf + norm) stays below 1 for any
  // frequency and length, so the bound is the weight itself.
  Score max_score() const { return weight_; }
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  Score weight() const { return weight_; }
  Score average_fieldnorm() const { return average_fieldnorm_; }
  // norm[id] for every field-norm id.
  const std::array<Score, 256>& norms() const { return norm_; }

 private:
  Bm25Weight(std::optional<Explanation> idf_explanation, Score idf, Score average_fieldnorm);

  std::optional<Explanation> idf_explanation_;  // absent for the placeholder
  Score idf_;
  Score boost_ = 1.0f;
  Score weight_;
  Score average_fieldnorm_;
  std::array<Score, 256> norm_;
};

}  // namespace vorlane
