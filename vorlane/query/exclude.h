#pragma once

#include <optional>

#include "vorlane/query/scorer.h"

namespace vorlane {

// The documents of `underlying` that `excluding` does not hold; scores are the underlying
// ones. The excluding docset is sought to each candidate, so it is never walked past what
// the underlying one needs. Not thread-safe.
class Exclude final : public Scorer {
 public:
  Exclude(ScorerPtr underlying, ScorerPtr excluding);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return underlying_->doc(); }
  uint32_t size_hint() const override { return underlying_->size_hint(); }
  const Error* error() const override;
  Score score() override { return underlying_->score(); }

 private:
  // Whether the current underlying document is not excluded.
  bool accept();
  // Moves on from the current underlying document to the first accepted one.
  DocId skip_excluded();

  ScorerPtr underlying_;
  ScorerPtr excluding_;
};

// The documents of `required`, scored with its score plus the score of `optional` when
// `optional` holds the document too. `optional` is only sought when a score is asked for.
// Not thread-safe.
class RequiredOptionalScorer final : public Scorer {
 public:
  RequiredOptionalScorer(ScorerPtr required, ScorerPtr optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}

  DocId advance() override {
    score_cache_.reset();
    return required_->advance();
  }
  DocId seek(DocId target) override {
    if (required_->doc() >= target) return required_->doc();
    score_cache_.reset();
    return required_->seek(target);
  }
  DocId doc() const override { return required_->doc(); }
  uint32_t size_hint() const override { return required_->size_hint(); }
  const Error* error() const override;
  Score score() override;

 private:
  ScorerPtr required_;
  ScorerPtr optional_;
  std::optional<Score> score_cache_;
};

}  // namespace vorlane
