#pragma once

#include <algorithm>
#include <vector>

#include "vorlane/query/scorer.h"

namespace vorlane {

// The documents of a sorted vector, with an optional score per document. Meant for tests
// and for small precomputed sets. Not thread-safe.
class VecDocSet final : public Scorer {
 public:
  // REQUIRES: docs strictly increasing, all below kEndOfDocs; scores empty or one per doc.
  explicit VecDocSet(std::vector<DocId> docs, std::vector<Score> scores = {})
      : docs_(std::move(docs)), scores_(std::move(scores)) {}

  DocId advance() override {
    if (cursor_ < docs_.size()) ++cursor_;
    return doc();
  }
  DocId seek(DocId target) override {
    if (doc() >= target) return doc();
    cursor_ = size_t(std::lower_bound(docs_.begin() + long(cursor_), docs_.end(), target) -
                     docs_.begin());
    return doc();
  }
  DocId doc() const override { return cursor_ < docs_.size() ? docs_[cursor_] : kEndOfDocs; }
  uint32_t size_hint() const override { return uint32_t(docs_.size()); }
  Score score() override { return scores_.empty() ? 1.0f : scores_[cursor_]; }

 private:
  std::vector<DocId> docs_;
  std::vector<Score> scores_;
  size_t cursor_ = 0;
};

}  // namespace vorlane
