/*
 * Scales the scores of an inner query by a constant without changing which documents match. The
 * query wraps the inner query's weight in a BoostWeight, which hands the factor down when it
 * builds a scorer and delegates matching and counting unchanged.
 */
#include "vorlane/query/boost_query.h"

#include <fmt/format.h>

namespace vorlane {
namespace {

class BoostWeight final : public Weight {
 public:
  BoostWeight(WeightPtr weight, Score boost) : weight_(std::move(weight)), boost_(boost) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    // The factors multiply on the way down, so no wrapping scorer is needed: a boost of 2 around
    // one of 3 reaches the innermost weight as 6 when the caller passes 1.
    return weight_->scorer(reader, boost * boost_);
  }
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    VL_TRY_ASSIGN(Explanation inner, weight_->explain(reader, doc));
    Explanation explanation("Boost x" + fmt::format("{}", boost_) + " of ...",
                            inner.value() * boost_);
    explanation.add_detail(std::move(inner));
    return explanation;
  }
  // Which documents match does not depend on the factor.
  Result<uint32_t> count(const SegmentReader& reader) const override {
    return weight_->count(reader);
  }
  Result<void> for_each_no_score(const SegmentReader& reader,
                                 const DocBlockCallback& callback) const override {
    return weight_->for_each_no_score(reader, callback);
  }

 private:
  WeightPtr weight_;
  Score boost_;
};

}  // namespace

Result<WeightPtr> BoostQuery::weight(const ScoringSetting& scoring) const {
  VL_TRY_ASSIGN(WeightPtr inner, query_->weight(scoring));
  return WeightPtr(std::make_unique<BoostWeight>(std::move(inner), boost_));
}

std::string BoostQuery::debug_string() const {
  return "Boost(query=" + query_->debug_string() + ", boost=" + fmt::format("{}", boost_) + ")";
}

}  // namespace vorlane
