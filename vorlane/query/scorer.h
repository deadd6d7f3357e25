#pragma once

#include <memory>

#include "vorlane/core/types.h"
#include "vorlane/query/doc_set.h"

namespace vorlane {

// A docset that can also give the relevance score of its current document.
// REQUIRES for score(): doc() != kEndOfDocs. Not thread-safe.
class Scorer : public DocSet {
 public:
  virtual Score score() = 0;
};

using ScorerPtr = std::unique_ptr<Scorer>;

// Matches nothing.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return kEndOfDocs; }
  DocId seek(DocId) override { return kEndOfDocs; }
  DocId doc() const override { return kEndOfDocs; }
  uint32_t size_hint() const override { return 0; }
  Score score() override { return 0.0f; }
};

// The documents of a docset, each with the same score.
class ConstScorer final : public Scorer {
 public:
  ConstScorer(std::unique_ptr<DocSet> docset, Score score)
      : docset_(std::move(docset)), score_(score) {}

  DocId advance() override { return docset_->advance(); }
  DocId seek(DocId target) override { return docset_->seek(target); }
  size_t fill_buffer(DocBuffer& buffer) override { return docset_->fill_buffer(buffer); }
  DocId doc() const override { return docset_->doc(); }
  uint32_t size_hint() const override { return docset_->size_hint(); }
  uint32_t count(const AliveBitSet* alive) override { return docset_->count(alive); }
  const Error* error() const override { return docset_->error(); }
  Score score() override { return score_; }

 private:
  std::unique_ptr<DocSet> docset_;
  Score score_;
};

}  // namespace vorlane
