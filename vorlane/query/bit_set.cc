/*
 * Counts the ids in a bit set and walks them in increasing order. Construction, advance() and
 * seek() each land on a document through go_to(), which passes over 64 absent ids at a time when a
 * word is zero.
 */
#include "vorlane/query/bit_set.h"

#include <bit>

namespace vorlane {

uint32_t BitSet::len() const {
  uint32_t n = 0;
  for (const uint64_t word : words_) {
    n += uint32_t(std::popcount(word));
  }
  return n;
}

BitSetDocSet::BitSetDocSet(BitSet bits) : bits_(std::move(bits)), size_hint_(bits_.len()) {
  go_to(0);
}

DocId BitSetDocSet::go_to(uint64_t from) {
  const std::vector<uint64_t>& words = bits_.words();
  size_t word_index = size_t(from / 64);
  if (word_index >= words.size()) return doc_ = kEndOfDocs;
  // Bits below `from` in its word are already behind us.
  uint64_t word = words[word_index] & (~uint64_t{0} << (from % 64));
  while (word == 0) {
    if (++word_index == words.size()) return doc_ = kEndOfDocs;
    word = words[word_index];
  }
  // If word 2 is the first nonzero one and its lowest set bit is 5, the document is 2 * 64 + 5 =
  // 133.
  return doc_ = DocId(word_index * 64 + size_t(std::countr_zero(word)));
}

DocId BitSetDocSet::advance() {
  if (doc_ == kEndOfDocs) return kEndOfDocs;
  return go_to(uint64_t(doc_) + 1);
}

DocId BitSetDocSet::seek(DocId target) {
  if (doc_ >= target) return doc_;
  return go_to(target);
}

}  // namespace vorlane
