#pragma once

#include "vorlane/query/query.h"
#include "vorlane/query/scorer.h"

namespace vorlane {

// Every document id of a segment, 0 to max_doc - 1 (deleted ones too), with a constant
// score. fill_buffer hands out runs of 64 consecutive ids without per-document calls.
// Not thread-safe.
class AllScorer final : public Scorer {
 public:
  AllScorer(uint32_t max_doc, Score score)
      : doc_(max_doc == 0 ? kEndOfDocs : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override;
  DocId seek(DocId target) override;
  size_t fill_buffer(DocBuffer& buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  uint32_t count(const AliveBitSet* alive) override;
  Score score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  Score score_;
};

// Matches every document; scores the boost (1 by default).
class AllQuery final : public Query {
 public:
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  QueryPtr clone() const override { return std::make_unique<AllQuery>(); }
  std::string debug_string() const override { return "AllQuery"; }
};

// Matches nothing.
class EmptyQuery final : public Query {
 public:
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  QueryPtr clone() const override { return std::make_unique<EmptyQuery>(); }
  std::string debug_string() const override { return "EmptyQuery"; }
};

}  // namespace vorlane
