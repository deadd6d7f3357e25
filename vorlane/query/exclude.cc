/*
 * Filters one scorer by another, and adds optional scores to a required one. Exclude leaves its
 * underlying scorer either exhausted or on an accepted document after construction and after each
 * move, while RequiredOptionalScorer does its extra work only in score().
 */
#include "vorlane/query/exclude.h"

namespace vorlane {

Exclude::Exclude(ScorerPtr underlying, ScorerPtr excluding)
    : underlying_(std::move(underlying)), excluding_(std::move(excluding)) {
  if (underlying_->doc() != kEndOfDocs && !accept()) skip_excluded();
}

bool Exclude::accept() {
  const DocId doc = underlying_->doc();
  return excluding_->seek(doc) != doc;
}

DocId Exclude::skip_excluded() {
  while (true) {
    const DocId doc = underlying_->advance();
    // The end is tested before accept(): with both sides exhausted accept() would refuse, and the
    // loop would never finish.
    if (doc == kEndOfDocs || accept()) return doc;
  }
}

DocId Exclude::advance() {
  return skip_excluded();
}

DocId Exclude::seek(DocId target) {
  const DocId doc = underlying_->seek(target);
  if (doc == kEndOfDocs || accept()) return doc;
  return skip_excluded();
}

const Error* Exclude::error() const {
  if (const Error* e = underlying_->error()) return e;
  return excluding_->error();
}

Score RequiredOptionalScorer::score() {
  if (score_cache_) return *score_cache_;
  const DocId doc = required_->doc();
  Score score = required_->score();
  // An optional scorer already past the document cannot hold it, so no seek is made.
  if (optional_->doc() <= doc && optional_->seek(doc) == doc) {
    score += optional_->score();
  }
  score_cache_ = score;
  return score;
}

const Error* RequiredOptionalScorer::error() const {
  if (const Error* e = required_->error()) return e;
  return optional_->error();
}

}  // namespace vorlane
