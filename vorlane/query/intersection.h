#pragma once

#include <vector>

#include "vorlane/query/scorer.h"

namespace vorlane {

// The documents common to all of its scorers (at least two), scored with the sum of their
// scores. The scorers are ordered by size_hint, rarest first: the two rarest leapfrog each
// other to a common document, then every other scorer is asked to confirm it. Build it
// with make_intersection. Not thread-safe.
class Intersection final : public Scorer {
 public:
  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return scorers_.front()->doc(); }
  // The estimate of the rarest scorer.
  uint32_t size_hint() const override { return scorers_.front()->size_hint(); }
  const Error* error() const override;
  Score score() override;

 private:
  friend ScorerPtr make_intersection(std::vector<ScorerPtr> scorers);
  explicit Intersection(std::vector<ScorerPtr> scorers) : scorers_(std::move(scorers)) {}

  std::vector<ScorerPtr> scorers_;  // rarest first
};

// The intersection of `scorers`: nothing for none, the scorer itself for one. The result is
// positioned on the first common document; it is an empty scorer when there is none
// (unless a scorer met corrupt data, which the result then reports).
ScorerPtr make_intersection(std::vector<ScorerPtr> scorers);

}  // namespace vorlane
