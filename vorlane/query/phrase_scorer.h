#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/postings/segment_postings.h"
#include "vorlane/query/bm25.h"
#include "vorlane/query/scorer.h"
#include "vorlane/schema/schema.h"

namespace vorlane {

// Phrase queries need a text field of `schema` indexed with positions; the error says
// which field lacks them.
Result<void> check_phrase_field(const Schema& schema, Field field);

// Counts the occurrences of a phrase given each term's positions in one document, already
// shifted so that an exact occurrence puts every term on the same value (lists in phrase
// order, each ascending). With slop 0 a value must be in every list. With slop s, a
// position of the next term continues an occurrence when its distance to the occurrence's
// last position plus the slop the occurrence already used is at most s (so two swapped
// terms need slop 2). Returns the number of positions of the last term that end an
// occurrence; with `first_only`, stops at the first one (the result is then 0 or 1).
uint32_t count_phrase_matches(const std::vector<std::vector<uint32_t>>& positions, uint32_t slop,
                              bool first_only);

// The documents holding a phrase: an intersection of the terms' postings in which every
// candidate's positions are checked. Scored with BM25, the phrase frequency as tf.
// Not thread-safe.
class PhraseScorer final : public Scorer {
 public:
  // `terms`: (position in the phrase, postings with positions), at least two, ordered by
  // position. Without `count_frequency` the check stops at the first occurrence.
  PhraseScorer(std::vector<std::pair<uint32_t, SegmentPostings>> terms, uint32_t slop,
               FieldNormReader fieldnorms, Bm25Weight weight, bool count_frequency);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // The estimate of the rarest term.
  uint32_t size_hint() const override;
  const Error* error() const override;
  Score score() override;

  // Occurrences of the phrase in the current document (1 without count_frequency).
  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id() const { return fieldnorms_.fieldnorm_id(doc_); }
  const Bm25Weight& bm25() const { return weight_; }

 private:
  // Moves every term to the first document >= candidate that all hold.
  DocId align(DocId candidate);
  // Moves on from an aligned candidate until a document holds the phrase.
  DocId find_phrase(DocId candidate);
  bool phrase_match();

  std::vector<SegmentPostings> postings_;  // phrase order
  std::vector<uint32_t> offsets_;          // added to each term's positions
  std::vector<size_t> rarest_first_;       // indexes into postings_
  uint32_t slop_;
  FieldNormReader fieldnorms_;
  Bm25Weight weight_;
  bool count_frequency_;
  DocId doc_ = kEndOfDocs;
  uint32_t phrase_count_ = 0;
  std::vector<std::vector<uint32_t>> positions_;  // per term, for the current candidate
  std::optional<Error> error_;
};

}  // namespace vorlane
