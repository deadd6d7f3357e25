#pragma once

#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "vorlane/core/error.h"
#include "vorlane/query/scorer.h"
#include "vorlane/query/vec_doc_set.h"

namespace vorlane::testing_query {

// A scorer over a sorted doc list with one score per doc.
inline ScorerPtr vec_scorer(std::vector<DocId> docs, std::vector<Score> scores = {}) {
  return std::make_unique<VecDocSet>(std::move(docs), std::move(scores));
}

// Walks the rest of a scorer, recording every doc and score.
inline std::vector<std::pair<DocId, Score>> drain(Scorer& scorer) {
  std::vector<std::pair<DocId, Score>> out;
  for (DocId doc = scorer.doc(); doc != kEndOfDocs; doc = scorer.advance()) {
    out.emplace_back(doc, scorer.score());
  }
  return out;
}

inline std::vector<DocId> drain_docs(DocSet& docset) {
  std::vector<DocId> out;
  for (DocId doc = docset.doc(); doc != kEndOfDocs; doc = docset.advance()) {
    out.push_back(doc);
  }
  return out;
}

// A random sorted doc list: each doc of [0, max_doc) with probability `density`.
inline std::vector<DocId> random_docs(std::mt19937& rng, uint32_t max_doc, double density) {
  std::bernoulli_distribution keep(density);
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < max_doc; ++doc) {
    if (keep(rng)) docs.push_back(doc);
  }
  return docs;
}

// Scores 1 + doc % 7 + list index / 10: distinct per list so that sums are checkable.
inline std::vector<Score> scores_for(const std::vector<DocId>& docs, size_t list) {
  std::vector<Score> scores;
  for (const DocId doc : docs) {
    scores.push_back(Score(1 + doc % 7) + Score(list) / 10.0f);
  }
  return scores;
}

// Yields its docs, then stops early as if it had met corrupt data.
class FailingDocSet final : public Scorer {
 public:
  explicit FailingDocSet(std::vector<DocId> docs)
      : inner_(std::move(docs)), error_(Error::data_corrupted("broken postings")) {}
  DocId advance() override { return inner_.advance(); }
  DocId seek(DocId target) override { return inner_.seek(target); }
  DocId doc() const override { return inner_.doc(); }
  uint32_t size_hint() const override { return inner_.size_hint(); }
  Score score() override { return 1.0f; }
  const Error* error() const override { return inner_.doc() == kEndOfDocs ? &error_ : nullptr; }

 private:
  VecDocSet inner_;
  Error error_;
};

}  // namespace vorlane::testing_query
