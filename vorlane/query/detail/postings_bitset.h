#pragma once

#include <string>

#include "vorlane/core/result.h"
#include "vorlane/postings/block_segment_postings.h"
#include "vorlane/query/bit_set.h"

namespace vorlane::detail {

// Adds every document of `postings` to `docs`, a set sized to the segment. A document
// number past the segment is corruption, reported instead of written out of bounds.
inline Result<void> insert_postings(BlockSegmentPostings& postings, BitSet& docs) {
  for (; !postings.exhausted(); postings.advance()) {
    for (const DocId doc : postings.docs()) {
      if (doc >= docs.max_value()) {
        return Error::data_corrupted("postings list document " + std::to_string(doc) +
                                     " in a segment of " + std::to_string(docs.max_value()) +
                                     " documents");
      }
      docs.insert(doc);
    }
  }
  if (postings.error()) return *postings.error();
  return {};
}

}  // namespace vorlane::detail
