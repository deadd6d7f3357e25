#pragma once

#include <vector>

#include "vorlane/query/query.h"
#include "vorlane/schema/term.h"

namespace vorlane {

// The documents holding any of a set of terms (of one or several fields); every match
// scores the boost (1 by default).
class TermSetQuery final : public Query {
 public:
  // Duplicates are ignored.
  explicit TermSetQuery(std::vector<Term> terms);

  const std::vector<Term>& terms() const { return terms_; }

  // Fails like TermQuery for a field that is missing or not indexed.
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override;
  QueryPtr clone() const override { return std::make_unique<TermSetQuery>(terms_); }
  // "TermSetQuery { terms: [Term(...), ...] }".
  std::string debug_string() const override;

 private:
  std::vector<Term> terms_;  // sorted, distinct
};

}  // namespace vorlane
