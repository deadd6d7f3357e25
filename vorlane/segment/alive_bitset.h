#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/result.h"
#include "vorlane/core/types.h"

namespace vorlane {

// The documents of a segment that are not deleted. A segment without deletions has none
// (readers pass a null pointer), so the common case costs nothing. Immutable; cheap to
// share; thread-safe.
class AliveBitSet {
 public:
  // Every document of [0, max_doc) alive except `deleted` (in any order, duplicates and
  // values >= max_doc ignored).
  static AliveBitSet from_deleted_docs(std::span<const DocId> deleted, uint32_t max_doc);
  // Parses a ".del" body (alive_bitset_format.h). Fails with kDataCorrupted when its
  // length does not match the document count it announces.
  static Result<AliveBitSet> open(ByteSpan data);

  // The ".del" body of this set.
  Bytes serialize() const;

  uint32_t max_doc() const { return max_doc_; }
  // False for documents at or beyond max_doc().
  bool is_alive(DocId doc) const {
    return doc < max_doc_ && ((words_[doc / 64] >> (doc % 64)) & 1) != 0;
  }
  bool is_deleted(DocId doc) const { return !is_alive(doc); }
  uint32_t num_alive_docs() const { return num_alive_; }
  uint32_t num_deleted_docs() const { return max_doc_ - num_alive_; }

 private:
  AliveBitSet(uint32_t max_doc, std::vector<uint64_t> words);

  uint32_t max_doc_ = 0;
  uint32_t num_alive_ = 0;
  std::vector<uint64_t> words_;
};

}  // namespace vorlane
