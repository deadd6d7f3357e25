#pragma once

#include <cstdint>
#include <vector>

#include "vorlane/query/doc_set.h"

namespace vorlane {

// A set of document ids below a fixed bound, one bit per id. Not thread-safe.
class BitSet {
 public:
  explicit BitSet(uint32_t max_value)
      : max_value_(max_value), words_((size_t(max_value) + 63) / 64) {}

  uint32_t max_value() const { return max_value_; }
  // REQUIRES: doc < max_value().
  void insert(DocId doc) { words_[doc / 64] |= uint64_t{1} << (doc % 64); }
  bool contains(DocId doc) const {
    return doc < max_value_ && ((words_[doc / 64] >> (doc % 64)) & 1) != 0;
  }
  uint32_t len() const;
  const std::vector<uint64_t>& words() const { return words_; }

 private:
  uint32_t max_value_;
  std::vector<uint64_t> words_;
};

// The documents of a bit set, in increasing order. Not thread-safe.
class BitSetDocSet final : public DocSet {
 public:
  explicit BitSetDocSet(BitSet bits);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // The number of documents of the set (exact, computed once).
  uint32_t size_hint() const override { return size_hint_; }

 private:
  // Moves to the first set bit at or after `from`.
  DocId go_to(uint64_t from);

  BitSet bits_;
  uint32_t size_hint_;
  DocId doc_ = 0;
};

}  // namespace vorlane
