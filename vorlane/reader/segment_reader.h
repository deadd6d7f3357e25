#pragma once

#include <cstdint>
#include <memory>

#include "vorlane/core/types.h"
#include "vorlane/reader/alive_bitset.h"

namespace vorlane {

// Read access to one segment's files. Immutable after opening (per-field readers are
// opened on first use and cached); thread-safe.
class SegmentReader {
 public:
  // Documents ever added to the segment, deleted ones included.
  uint32_t max_doc() const { return max_doc_; }
  // Documents that are alive.
  uint32_t num_docs() const { return alive_ ? alive_->num_alive_docs() : max_doc_; }
  // The alive documents, or null when nothing is deleted.
  const AliveBitSet* alive_bitset() const { return alive_.get(); }
  bool is_deleted(DocId doc) const { return alive_ != nullptr && alive_->is_deleted(doc); }

 private:
  uint32_t max_doc_ = 0;
  std::shared_ptr<const AliveBitSet> alive_;
};

}  // namespace vorlane
