#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "vorlane/core/types.h"

namespace vorlane {

// The position of a segment in a searcher's segment list.
using SegmentOrdinal = uint32_t;

// The address of a document in a searcher: its segment's position and its number inside
// that segment. Orders by segment, then document.
struct DocAddress {
  SegmentOrdinal segment_ord = 0;
  DocId doc_id = 0;

  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

// "DocAddress { segment_ord: 0, doc_id: 12 }", for logs.
inline std::string debug_string(const DocAddress& address) {
  return "DocAddress { segment_ord: " + std::to_string(address.segment_ord) +
         ", doc_id: " + std::to_string(address.doc_id) + " }";
}

}  // namespace vorlane
