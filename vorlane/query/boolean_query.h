#pragma once

#include <utility>
#include <vector>

#include "vorlane/query/query.h"
#include "vorlane/query_grammar/occur.h"

namespace vorlane {

// A combination of clauses, each must match, should match or must not match.
//
// Per segment: the Should clauses form a union, the MustNot clauses a union without scores
// and the Must clauses an intersection. The documents are those of the Must part when
// there is one, else those of the Should part; a query of MustNot clauses alone matches
// nothing. MustNot documents are then removed. With scoring, a document's score is the sum
// of the scores of the clauses that match it; without, Should clauses beside Must clauses
// are not evaluated at all.
class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, QueryPtr>;

  explicit BooleanQuery(std::vector<Clause> clauses) : clauses_(std::move(clauses)) {}
  // Every query must match.
  static BooleanQuery intersection(std::vector<QueryPtr> queries);
  // Any query may match.
  static BooleanQuery union_of(std::vector<QueryPtr> queries);

  const std::vector<Clause>& clauses() const { return clauses_; }

  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override;
  QueryPtr clone() const override;
  // "BooleanQuery { subqueries: [(Must, <query>), (Should, <query>)] }".
  std::string debug_string() const override;

 private:
  std::vector<Clause> clauses_;
};

// Combines the clause scorers of one segment as BooleanQuery describes.
ScorerPtr combine_boolean_scorers(std::vector<std::pair<Occur, ScorerPtr>> clauses, bool scoring);

}  // namespace vorlane
