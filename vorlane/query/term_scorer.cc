#include "vorlane/query/term_scorer.h"

#include <algorithm>
#include <cmath>

#include "vorlane/fieldnorm/fieldnorm_format.h"

namespace vorlane {

TermBlockMaxBound::TermBlockMaxBound(const Bm25Weight& weight, FieldNormReader fieldnorms,
                                     float segment_average)
    : weight_(weight.max_score()),
      ratio_(0.0f),
      segment_average_(segment_average),
      fieldnorms_(std::move(fieldnorms)) {
  const float index_average = weight.average_fieldnorm();
  if (!(segment_average > 0.0f) || !std::isfinite(segment_average) || !(index_average > 0.0f) ||
      !std::isfinite(index_average)) {
    return;  // no usable averages: every block is bounded by the term's largest score
  }
  ratio_ = std::max(1.0f, index_average / segment_average);
}

void TermBlockMaxBound::fill_segment_norms() const {
  // The same expression as the segment writer's, so that a ratio of 1 reproduces the
  // scores of the stored pairs exactly.
  for (size_t id = 0; id < segment_norm_.size(); ++id) {
    segment_norm_[id] =
        kBm25K1 * (1.0f - kBm25B + kBm25B * float(id_to_fieldnorm(uint8_t(id))) / segment_average_);
  }
  segment_norm_ready_ = true;
}

Score TermBlockMaxBound::score(uint8_t fieldnorm_id, uint32_t term_freq) const {
  if (ratio_ == 0.0f) return weight_;
  if (!segment_norm_ready_) fill_segment_norms();
  const float tf = float(term_freq);
  const float part = tf / (tf + segment_norm_[fieldnorm_id]);
  if (ratio_ == 1.0f) return weight_ * part;
  return weight_ * std::min(1.0f, part * ratio_);
}

TermScorer::TermScorer(SegmentPostings postings, FieldNormReader fieldnorms, Bm25Weight weight,
                       float segment_average)
    : postings_(std::move(postings)),
      fieldnorms_(std::move(fieldnorms)),
      weight_(std::move(weight)),
      bound_(weight_, fieldnorms_, segment_average),
      reads_freqs_(postings_.block_cursor().freq_reading() == FreqReading::kRead) {}

Result<void> for_each_pruning_term(Score threshold, TermScorer& scorer,
                                   const PruningCallback& callback) {
  DocId doc = scorer.doc();
  while (doc != kEndOfDocs) {
    scorer.shallow_seek(doc);
    if (scorer.block_max_score() <= threshold) {
      const DocId last = scorer.last_doc_in_block();
      if (last == kEndOfDocs) break;
      doc = last + 1;
      continue;
    }
    doc = scorer.seek(doc);
    const DocId last = scorer.last_doc_in_block();
    while (doc != kEndOfDocs && doc <= last) {
      const Score score = scorer.score();
      if (score > threshold) threshold = callback(doc, score);
      doc = scorer.advance();
    }
  }
  return docset_status(scorer);
}

namespace {

using TermScorers = std::vector<std::unique_ptr<TermScorer>>;

// Moves exhausted scorers to `done` and orders the others by current document.
void reorder(TermScorers& live, TermScorers& done) {
  for (size_t i = 0; i < live.size();) {
    if (live[i]->doc() == kEndOfDocs) {
      done.push_back(std::move(live[i]));
      live.erase(live.begin() + long(i));
    } else {
      ++i;
    }
  }
  // Nearly sorted after each step: insertion sort does little work.
  for (size_t i = 1; i < live.size(); ++i) {
    for (size_t j = i; j > 0 && live[j]->doc() < live[j - 1]->doc(); --j) {
      std::swap(live[j], live[j - 1]);
    }
  }
}

// A document below the pivot can only be matched by the scorers before the pivot, whose
// largest scores sum to at most the threshold: it cannot be reported. So every scorer may
// skip to the pivot; and when the block maxima at the pivot sum to at most the threshold,
// nothing up to the end of the first of those blocks (or up to the next scorer after the
// pivot) can be reported either.
Result<void> run_block_wand(TermScorers& live, TermScorers& done, Score threshold,
                            const PruningCallback& callback) {
  while (true) {
    reorder(live, done);
    Score sum = 0.0f;
    size_t pivot = live.size();
    for (size_t i = 0; i < live.size(); ++i) {
      sum += live[i]->max_score();
      if (sum > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == live.size()) return ok_result();
    const DocId pivot_doc = live[pivot]->doc();
    size_t pivot_len = pivot + 1;
    while (pivot_len < live.size() && live[pivot_len]->doc() == pivot_doc)
      ++pivot_len;

    Score upper = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      live[i]->shallow_seek(pivot_doc);
      upper += live[i]->block_max_score();
    }
    if (upper <= threshold) {
      DocId next = kEndOfDocs;
      size_t strongest = 0;
      for (size_t i = 0; i < pivot_len; ++i) {
        next = std::min(next, live[i]->last_doc_in_block());
        if (live[i]->max_score() > live[strongest]->max_score()) strongest = i;
      }
      if (next != kEndOfDocs) ++next;
      if (pivot_len < live.size()) next = std::min(next, live[pivot_len]->doc());
      live[strongest]->seek(next);
      continue;
    }
    bool aligned = true;
    for (size_t i = 0; i < pivot_len; ++i) {
      if (live[i]->seek(pivot_doc) != pivot_doc) aligned = false;
    }
    if (!aligned) continue;
    Score score = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      score += live[i]->score();
    }
    if (score > threshold) threshold = callback(pivot_doc, score);
    for (size_t i = 0; i < pivot_len; ++i) {
      live[i]->advance();
    }
  }
}

}  // namespace

Result<void> block_wand(TermScorers scorers, Score threshold, const PruningCallback& callback) {
  TermScorers done;
  VL_TRY(run_block_wand(scorers, done, threshold, callback));
  for (const TermScorers* group : {&scorers, &done}) {
    for (const auto& scorer : *group) {
      VL_TRY(docset_status(*scorer));
    }
  }
  return ok_result();
}

}  // namespace vorlane
