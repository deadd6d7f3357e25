#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vorlane/query/scorer.h"

namespace vorlane {

// Window of the union: 64 words of 64 bits.
inline constexpr uint32_t kUnionWindowWords = 64;
inline constexpr uint32_t kUnionWindowLen = kUnionWindowWords * 64;

// The documents of any of its scorers. Works in windows of 4096 document ids that start
// at the smallest current document of the scorers: every scorer is advanced through the
// window, marking its documents in a bit set (and adding its scores into the documents'
// slots), then the union walks the marked documents in order. A bit set instead of a heap
// keeps the cost per document small for long lists. Exhausted scorers are dropped.
// With scoring, score() is the sum of the scores of the scorers on the document; without,
// scores are never asked for and score() is 0. Not thread-safe.
class Union final : public Scorer {
 public:
  Union(std::vector<ScorerPtr> scorers, bool scoring);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  size_t fill_buffer(DocBuffer& buffer) override;
  // The sum of the scorers' estimates.
  uint32_t size_hint() const override;
  uint32_t count(const AliveBitSet* alive) override;
  const Error* error() const override;
  Score score() override { return score_; }

 private:
  // Starts a new window at the smallest current document; false when no scorer is left.
  bool refill();
  // Moves to the next marked document of the window; false when there is none.
  bool advance_buffered();
  void clear_window(uint32_t from_word, uint32_t to_word);
  // Removes scorers_[i] (exhausted), keeping the error it met.
  void drop(size_t i);

  std::vector<ScorerPtr> scorers_;
  bool scoring_;
  std::array<uint64_t, kUnionWindowWords> window_{};
  std::vector<Score> scores_;            // one slot per document of the window, with scoring
  uint32_t cursor_ = kUnionWindowWords;  // word of the window being walked
  DocId offset_ = 0;                     // first document of the window
  DocId doc_ = kEndOfDocs;
  Score score_ = 0.0f;
  std::optional<Error> error_;  // met by a dropped scorer
};

// The union of `scorers`: nothing for none, the scorer itself for one, else a Union.
ScorerPtr make_union(std::vector<ScorerPtr> scorers, bool scoring);

}  // namespace vorlane
