#pragma once

#include "vorlane/query/query.h"

namespace vorlane {

// Multiplies the scores of the inner query by a factor (the grammar's "^").
class BoostQuery final : public Query {
 public:
  BoostQuery(QueryPtr query, Score boost) : query_(std::move(query)), boost_(boost) {}

  const Query& query() const { return *query_; }
  Score boost() const { return boost_; }

  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override { query_->query_terms(visitor); }
  QueryPtr clone() const override { return std::make_unique<BoostQuery>(query_->clone(), boost_); }
  // "Boost(query=<inner>, boost=<factor>)".
  std::string debug_string() const override;

 private:
  QueryPtr query_;
  Score boost_;
};

}  // namespace vorlane
