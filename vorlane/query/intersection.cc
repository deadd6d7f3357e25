/*
 * Walks the documents held by all of several scorers. make_intersection orders the scorers by
 * ascending size estimate and aligns them; from then on advance() and seek() return only when
 * every scorer stands on the same document, or at the end. score() relies on that and sums the
 * scores directly.
 */
#include "vorlane/query/intersection.h"

#include <algorithm>

namespace vorlane {
namespace {

// Positions every scorer on the first document they all hold, at or after the largest of
// their current documents, and returns it (kEndOfDocs when there is none).
DocId go_to_first_doc(std::vector<ScorerPtr>& scorers) {
  DocId candidate = 0;
  for (const ScorerPtr& scorer : scorers) {
    candidate = std::max(candidate, scorer->doc());
  }
  // The candidate only grows, and one overshoot restarts the round. With {3, 9} and {5, 9} it
  // starts at 5, the first scorer jumps to 9, and the next round agrees on 9.
  bool agreed = false;
  while (!agreed) {
    agreed = true;
    for (ScorerPtr& scorer : scorers) {
      const DocId doc = scorer->seek(candidate);
      if (doc > candidate) {
        candidate = doc;
        agreed = false;
        break;
      }
    }
  }
  return candidate;
}

}  // namespace

ScorerPtr make_intersection(std::vector<ScorerPtr> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers.front());
  std::stable_sort(scorers.begin(), scorers.end(), [](const ScorerPtr& a, const ScorerPtr& b) {
    return a->size_hint() < b->size_hint();
  });
  if (go_to_first_doc(scorers) == kEndOfDocs) {
    // A scorer stopped by corrupt data looks exhausted. Keeping the Intersection lets its error()
    // still report that; an EmptyScorer in its place would drop the scorers that hold the error.
    const bool damaged = std::any_of(scorers.begin(), scorers.end(),
                                     [](const ScorerPtr& s) { return s->error() != nullptr; });
    if (!damaged) return std::make_unique<EmptyScorer>();
  }
  return ScorerPtr(new Intersection(std::move(scorers)));
}

DocId Intersection::advance() {
  Scorer& left = *scorers_[0];
  Scorer& right = *scorers_[1];
  DocId candidate = left.advance();
  while (true) {
    // The two rarest scorers seek each other until they agree.
    while (true) {
      const DocId right_doc = right.seek(candidate);
      if (right_doc == candidate) break;
      candidate = left.seek(right_doc);
      if (candidate == right_doc) break;
    }
    bool confirmed = true;
    for (size_t i = 2; i < scorers_.size(); ++i) {
      const DocId doc = scorers_[i]->seek(candidate);
      if (doc > candidate) {
        // This seek may land past `doc`, so the first two must agree again before the others are
        // asked.
        candidate = left.seek(doc);
        confirmed = false;
        break;
      }
    }
    if (confirmed) return candidate;
  }
}

DocId Intersection::seek(DocId target) {
  // Moving the first scorer is enough, as go_to_first_doc brings the others up to it.
  scorers_.front()->seek(target);
  return go_to_first_doc(scorers_);
}

Score Intersection::score() {
  Score sum = 0.0f;
  for (ScorerPtr& scorer : scorers_) {
    sum += scorer->score();
  }
  return sum;
}

const Error* Intersection::error() const {
  for (const ScorerPtr& scorer : scorers_) {
    if (const Error* e = scorer->error()) return e;
  }
  return nullptr;
}

}  // namespace vorlane
