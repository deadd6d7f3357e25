#pragma once

#include <array>
#include <cstdint>

#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/postings/block_max.h"
#include "vorlane/postings/segment_postings.h"
#include "vorlane/query/bm25.h"
#include "vorlane/query/explanation.h"
#include "vorlane/query/scorer.h"
#include "vorlane/query/weight.h"

namespace vorlane {

// Upper bounds of a term's BM25 scores in one segment, from the block-max pairs the
// segment's writer stored. The writer chose each block's best document with the segment's
// own average field length; when the index-wide average is larger, a document's score can
// exceed the score of the stored pair, by at most the ratio of the two averages, so the
// bound is scaled by that ratio (and never exceeds the term's largest score).
class TermBlockMaxBound final : public BlockMaxScorer {
 public:
  // `segment_average` is the field's token count in the segment over its document count.
  TermBlockMaxBound(const Bm25Weight& weight, FieldNormReader fieldnorms, float segment_average);

  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const override;
  Score max_score() const override { return weight_; }
  uint8_t fieldnorm_id(DocId doc) const override { return fieldnorms_.fieldnorm_id(doc); }

 private:
  void fill_segment_norms() const;

  Score weight_;
  float ratio_;  // index-wide average over the segment's, at least 1; 0 when unknown
  float segment_average_;
  FieldNormReader fieldnorms_;
  // Filled on first use: most term scorers (every unscored one) never bound a block.
  mutable bool segment_norm_ready_ = false;
  mutable std::array<float, 256> segment_norm_{};
};

// The documents of one term in one segment with their BM25 scores. Not thread-safe.
class TermScorer final : public Scorer {
 public:
  // `segment_average`: see TermBlockMaxBound.
  TermScorer(SegmentPostings postings, FieldNormReader fieldnorms, Bm25Weight weight,
             float segment_average);

  DocId advance() override { return postings_.advance(); }
  size_t fill_buffer(DocBuffer& buffer) override { return postings_.fill_buffer(buffer); }
  DocId mark_until(DocId base, uint64_t horizon, uint64_t* words) override {
    return postings_.mark_until(base, horizon, words);
  }
  DocId seek(DocId target) override { return postings_.seek(target); }
  DocId doc() const override { return postings_.doc(); }
  uint32_t size_hint() const override { return postings_.size_hint(); }
  const Error* error() const override { return postings_.error() ? &*postings_.error() : nullptr; }
  Score score() override {
    return weight_.score(fieldnorms_.fieldnorm_id(doc()), postings_.term_freq());
  }

  uint32_t term_freq() const { return postings_.term_freq(); }
  uint8_t fieldnorm_id() const { return fieldnorms_.fieldnorm_id(doc()); }
  Explanation explain() const { return weight_.explain(fieldnorm_id(), term_freq()); }
  // Whether the postings carry frequencies (block maxima need them).
  bool reads_freqs() const { return reads_freqs_; }

  // Block-max pruning. shallow_seek moves to the block that may hold `target` without
  // decoding; seek() (to at least `target`) must follow before doc() is read again.
  void shallow_seek(DocId target) { postings_.shallow_seek(target); }
  DocId last_doc_in_block() const { return postings_.last_doc_in_block(); }
  Score block_max_score() { return postings_.block_max_score(bound_); }
  Score max_score() const { return weight_.max_score(); }

 private:
  SegmentPostings postings_;
  FieldNormReader fieldnorms_;
  Bm25Weight weight_;
  TermBlockMaxBound bound_;
  bool reads_freqs_;
};

// Reports every document of `scorer` whose score exceeds the threshold, skipping whole
// blocks whose maximum does not exceed it. Returns the error the postings met.
Result<void> for_each_pruning_term(Score threshold, TermScorer& scorer,
                                   const PruningCallback& callback);

// Block-Max WAND over the union of term scorers: scorers ordered by current document; the
// pivot is the first at which the sum of the scorers' largest scores exceeds the
// threshold; the block maxima at the pivot document are checked before any document is
// scored fully. Reports what for_each_pruning over their union would report.
Result<void> block_wand(std::vector<std::unique_ptr<TermScorer>> scorers, Score threshold,
                        const PruningCallback& callback);

}  // namespace vorlane
