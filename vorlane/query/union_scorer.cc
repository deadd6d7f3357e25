/*
 * Merges scorers through one reused window. refill() runs each scorer past the window's end while
 * recording its documents, and advance_buffered() takes them out again, clearing each bit and
 * score slot it visits. refill() adds to what the window holds, so the window must be all zero
 * before it is called; seek() and count() clear what they skip for that reason. Between calls doc_
 * is the current document, whose bit is already taken.
 */
#include "vorlane/query/union_scorer.h"

#include <algorithm>
#include <bit>

namespace vorlane {

Union::Union(std::vector<ScorerPtr> scorers, bool scoring) : scoring_(scoring) {
  scorers_.reserve(scorers.size());
  for (ScorerPtr& scorer : scorers) {
    // A scorer that is exhausted from the start is not kept, but the first error found among such
    // scorers is.
    if (scorer->doc() != kEndOfDocs) {
      scorers_.push_back(std::move(scorer));
    } else if (!error_ && scorer->error() != nullptr) {
      error_ = *scorer->error();
    }
  }
  if (scoring_) scores_.assign(kUnionWindowLen, 0.0f);
  // refill() only marks documents; advance() then takes the first bit, which sets doc_ and score_
  // for the first match.
  if (refill()) {
    advance();
  } else {
    doc_ = kEndOfDocs;
  }
}

// The last scorer moves into the freed place, so callers must look at index i again instead of
// stepping past it.
void Union::drop(size_t i) {
  if (!error_ && scorers_[i]->error() != nullptr) error_ = *scorers_[i]->error();
  scorers_[i] = std::move(scorers_.back());
  scorers_.pop_back();
}

bool Union::refill() {
  if (scorers_.empty()) return false;
  DocId min_doc = kEndOfDocs;
  for (const ScorerPtr& scorer : scorers_) {
    min_doc = std::min(min_doc, scorer->doc());
  }
  offset_ = min_doc;
  cursor_ = 0;
  doc_ = min_doc;
  // Held in 64 bits so that adding the window length cannot wrap near the top of the id range.
  const uint64_t horizon = uint64_t(min_doc) + kUnionWindowLen;
  for (size_t i = 0; i < scorers_.size();) {
    Scorer& scorer = *scorers_[i];
    if (!scoring_) {
      // Without scores the scorer marks its documents itself, a block at a time.
      if (scorer.mark_until(min_doc, horizon, window_.data()) == kEndOfDocs) {
        drop(i);
      } else {
        ++i;
      }
      continue;
    }
    bool exhausted = false;
    for (DocId doc = scorer.doc(); doc < horizon;) {
      const uint32_t delta = doc - min_doc;
      window_[delta / 64] |= uint64_t{1} << (delta % 64);
      if (scoring_) scores_[delta] += scorer.score();
      doc = scorer.advance();
      // Near the end of the id range kEndOfDocs can lie below the horizon and would be marked as a
      // document. The flag also separates an exhausted scorer from one that merely left the
      // window.
      if (doc == kEndOfDocs) {
        exhausted = true;
        break;
      }
    }
    if (exhausted) {
      drop(i);
    } else {
      ++i;
    }
  }
  return true;
}

bool Union::advance_buffered() {
  while (cursor_ < kUnionWindowWords) {
    uint64_t& word = window_[cursor_];
    if (word != 0) {
      const uint32_t delta = cursor_ * 64 + uint32_t(std::countr_zero(word));
      // Clears the lowest set bit; cursor_ stays, so the next call resumes in this word. If word 1
      // holds 0b1100, delta is 64 + 2 = 66 and 0b1000 remains.
      word &= word - 1;
      doc_ = offset_ + delta;
      if (scoring_) {
        score_ = scores_[delta];
        scores_[delta] = 0.0f;
      }
      return true;
    }
    ++cursor_;
  }
  return false;
}

DocId Union::advance() {
  if (advance_buffered()) return doc_;
  if (!refill()) return doc_ = kEndOfDocs;
  if (!advance_buffered()) return doc_ = kEndOfDocs;
  return doc_;
}

size_t Union::fill_buffer(DocBuffer& buffer) {
  // The same walk as DocSet's, without a virtual call per document.
  size_t n = 0;
  while (n < buffer.size() && doc_ != kEndOfDocs) {
    buffer[n++] = doc_;
    // The window's next documents, without a call through advance() for each.
    while (n < buffer.size() && advance_buffered()) {
      buffer[n++] = doc_;
    }
    // Either the buffer is full or the window is used up; in both cases doc_ has been delivered
    // and must move on.
    advance();
  }
  return n;
}

void Union::clear_window(uint32_t from_word, uint32_t to_word) {
  for (uint32_t w = from_word; w < to_word; ++w) {
    window_[w] = 0;
  }
  if (scoring_) {
    std::fill(scores_.begin() + from_word * 64, scores_.begin() + to_word * 64, 0.0f);
  }
}

DocId Union::seek(DocId target) {
  if (doc_ >= target) return doc_;
  // The target is above doc_, which is at least offset_, so this cannot wrap. With offset_ 100 and
  // target 230 the gap is 130: word 2, bit 2, and the mask of lower bits is 0b11.
  const uint32_t gap = target - offset_;
  if (gap < kUnionWindowLen) {
    // The target lies in the current window: drop the words before it and walk on.
    const uint32_t new_cursor = gap / 64;
    clear_window(cursor_, new_cursor);
    cursor_ = new_cursor;
    // The documents below the target in its word go at once, not one by one.
    const uint64_t below = (uint64_t{1} << (gap % 64)) - 1;
    if (scoring_) {
      for (uint64_t dropped = window_[cursor_] & below; dropped != 0; dropped &= dropped - 1) {
        scores_[cursor_ * 64 + uint32_t(std::countr_zero(dropped))] = 0.0f;
      }
    }
    window_[cursor_] &= ~below;
    return advance();
  }
  clear_window(0, kUnionWindowWords);
  for (size_t i = 0; i < scorers_.size();) {
    // The scorers have already run past the old window, so some may stand beyond the target and
    // stay where they are.
    if (scorers_[i]->doc() < target) scorers_[i]->seek(target);
    if (scorers_[i]->doc() == kEndOfDocs) {
      drop(i);
    } else {
      ++i;
    }
  }
  if (!refill()) return doc_ = kEndOfDocs;
  return advance();
}

uint32_t Union::size_hint() const {
  // A document shared by several scorers is counted once for each; the 64-bit sum is capped
  // instead of wrapping.
  uint64_t sum = 0;
  for (const ScorerPtr& scorer : scorers_) {
    sum += scorer->size_hint();
  }
  return uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
}

uint32_t Union::count(const AliveBitSet* alive) {
  // Counting bits cannot leave out deleted documents, so a filtered count goes to the base class.
  if (alive != nullptr) return DocSet::count(alive);
  if (doc_ == kEndOfDocs) return 0;
  // Counts the marked bits window by window instead of walking them one by one.
  auto count_and_clear = [this](uint32_t from_word) {
    uint32_t n = 0;
    for (uint32_t w = from_word; w < kUnionWindowWords; ++w) {
      n += uint32_t(std::popcount(window_[w]));
    }
    clear_window(0, kUnionWindowWords);
    return n;
  };
  // The current document's bit is already cleared, so it is added as 1: with three bits left, this
  // window gives 4.
  uint32_t n = 1 + count_and_clear(cursor_);
  while (refill()) {
    n += count_and_clear(0);
  }
  cursor_ = kUnionWindowWords;
  doc_ = kEndOfDocs;
  return n;
}

const Error* Union::error() const {
  if (error_) return &*error_;
  for (const ScorerPtr& scorer : scorers_) {
    if (const Error* e = scorer->error()) return e;
  }
  return nullptr;
}

ScorerPtr make_union(std::vector<ScorerPtr> scorers, bool scoring) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  // A lone scorer keeps its own score(), even when scoring is false.
  if (scorers.size() == 1) return std::move(scorers.front());
  return std::make_unique<Union>(std::move(scorers), scoring);
}

}  // namespace vorlane
