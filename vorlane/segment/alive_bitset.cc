/*
 * Keeps one bit per document, set while the document is alive, and converts that set to and from
 * its file body. Both from_deleted_docs() and open() prepare the words and hand them to the
 * private constructor, which clears the unused bits and then counts the alive documents. That
 * order matters, because the deleted count is derived from the alive count.
 */
#include "vorlane/segment/alive_bitset.h"

#include <bit>
#include <string>

#include "vorlane/segment/alive_bitset_format.h"

namespace vorlane {

// Expects exactly num_words(max_doc) words; both callers size the vector that way.
AliveBitSet::AliveBitSet(uint32_t max_doc, std::vector<uint64_t> words)
    : max_doc_(max_doc), words_(std::move(words)) {
  // Stray bits past max_doc would count as alive documents that do not exist.
  if (max_doc % 64 != 0) {
    // For max_doc 70 the remainder is 6, so the mask 0x3F keeps the low 6 bits of the second word.
    // A remainder of 0 must skip this: the mask would be 0 and wipe a full word, and with max_doc
    // 0 there is no last word.
    words_.back() &= (uint64_t{1} << (max_doc % 64)) - 1;
  }
  for (const uint64_t word : words_) {
    num_alive_ += uint32_t(std::popcount(word));
  }
}

AliveBitSet AliveBitSet::from_deleted_docs(std::span<const DocId> deleted, uint32_t max_doc) {
  std::vector<uint64_t> words(alive_bitset_format::num_words(max_doc), ~uint64_t{0});
  for (const DocId doc : deleted) {
    // Clearing a bit twice has no further effect, which is why duplicates need no special
    // handling.
    if (doc < max_doc) words[doc / 64] &= ~(uint64_t{1} << (doc % 64));
  }
  return AliveBitSet(max_doc, std::move(words));
}

Result<AliveBitSet> AliveBitSet::open(ByteSpan data) {
  if (data.size() < alive_bitset_format::kHeaderLen) {
    return Error::data_corrupted("alive bitset of " + std::to_string(data.size()) +
                                 " bytes is too short for its header");
  }
  const uint32_t max_doc = decode_u32_le(data.data());
  const size_t num_words = alive_bitset_format::num_words(max_doc);
  const size_t expected = alive_bitset_format::kHeaderLen + num_words * 8;
  // The exact match keeps the loop below inside `data`: 70 documents need 4 + 2 * 8 = 20 bytes.
  if (data.size() != expected) {
    return Error::data_corrupted("alive bitset for " + std::to_string(max_doc) + " docs has " +
                                 std::to_string(data.size()) + " bytes, expected " +
                                 std::to_string(expected));
  }
  std::vector<uint64_t> words(num_words);
  for (size_t i = 0; i < num_words; ++i) {
    words[i] = decode_u64_le(data.data() + alive_bitset_format::kHeaderLen + 8 * i);
  }
  return AliveBitSet(max_doc, std::move(words));
}

Bytes AliveBitSet::serialize() const {
  Bytes out;
  out.reserve(alive_bitset_format::kHeaderLen + words_.size() * 8);
  put_u32_le(out, max_doc_);
  for (const uint64_t word : words_) {
    put_u64_le(out, word);
  }
  return out;
}

}  // namespace vorlane
