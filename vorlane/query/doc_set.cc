/*
 * Supplies default bulk operations for document iterators, each built on doc() and advance() and
 * moving only forward, which subclasses may override.
 */
#include "vorlane/query/doc_set.h"

#include "vorlane/segment/alive_bitset.h"

namespace vorlane {

DocId DocSet::seek(DocId target) {
  DocId doc = this->doc();
  while (doc < target) {
    doc = advance();
  }
  return doc;
}

size_t DocSet::fill_buffer(DocBuffer& buffer) {
  if (doc() == kEndOfDocs) return 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = doc();
    // Advancing after each copy leaves the docset on the first document not copied, even when the
    // buffer fills.
    if (advance() == kEndOfDocs) return i + 1;
  }
  return buffer.size();
}

DocId DocSet::mark_until(DocId base, uint64_t horizon, uint64_t* words) {
  DocId doc = this->doc();
  for (; doc < horizon; doc = advance()) {
    // With base 128, document 200 has delta 72 and sets bit 8 of word 1.
    const uint32_t delta = doc - base;
    words[delta / 64] |= uint64_t{1} << (delta % 64);
  }
  return doc;
}

uint32_t DocSet::count(const AliveBitSet* alive) {
  uint32_t n = 0;
  for (DocId doc = this->doc(); doc != kEndOfDocs; doc = advance()) {
    if (alive == nullptr || alive->is_alive(doc)) ++n;
  }
  return n;
}

}  // namespace vorlane
