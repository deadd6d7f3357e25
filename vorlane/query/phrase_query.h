#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vorlane/query/query.h"
#include "vorlane/schema/term.h"

namespace vorlane {

// The documents in which terms of one field occur next to each other in the given order,
// or within a slop: the number of position moves that may separate an occurrence from an
// exact one (a swapped pair needs slop 2). Scored with BM25 with the summed idf of the
// terms and the number of occurrences as frequency.
class PhraseQuery final : public Query {
 public:
  // The terms at positions 0, 1, 2, ... Fewer than two terms stop the program ("A phrase
  // query is required to have strictly more than one term."); so do terms of different
  // fields ("All terms from a phrase query must belong to the same field").
  explicit PhraseQuery(const std::vector<Term>& terms);
  // Terms with their positions in the phrase (as an analyzer produced them), and a slop.
  PhraseQuery(std::vector<std::pair<uint32_t, Term>> terms, uint32_t slop);

  Field field() const { return terms_.front().second.field(); }
  // By position.
  const std::vector<std::pair<uint32_t, Term>>& phrase_terms() const { return terms_; }
  uint32_t slop() const { return slop_; }
  void set_slop(uint32_t slop) { slop_ = slop; }

  // Fails with kSchema "Applied phrase query on field \"{name}\", which does not have
  // positions indexed" unless the field is a text field that records positions.
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override;
  QueryPtr clone() const override { return std::make_unique<PhraseQuery>(terms_, slop_); }
  // "PhraseQuery { field: Field(1), phrase_terms: [(0, Term(...)), (1, Term(...))], slop: 0 }".
  std::string debug_string() const override;

 private:
  std::vector<std::pair<uint32_t, Term>> terms_;
  uint32_t slop_ = 0;
};

}  // namespace vorlane
