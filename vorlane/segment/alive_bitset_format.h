#pragma once

// The deleted-document file of a segment (segment id + "." + delete opstamp + ".del"),
// read as the set of documents that are still alive. Layout of the body (the managed
// directory appends its footer after it):
//
//   alive_bitset := max_doc words
//   max_doc      := u32 little-endian, the segment's number of documents
//   words        := ceil(max_doc / 64) x u64 little-endian; bit (doc mod 64) of word
//                   (doc div 64) is set when the document is alive
//
// Bits at or above max_doc in the last word are ignored.

#include <cstddef>
#include <cstdint>

namespace vorlane::alive_bitset_format {

inline constexpr size_t kHeaderLen = 4;

inline constexpr size_t num_words(uint32_t max_doc) {
  return (size_t(max_doc) + 63) / 64;
}

}  // namespace vorlane::alive_bitset_format
