#pragma once

#include <cstdint>

namespace vorlane {

// A document's number within its segment, counted from 0 in insertion order.
using DocId = uint32_t;
// Marks an exhausted document iterator; larger than every real document number.
inline constexpr DocId kEndOfDocs = 2147483647;
// The sequence number of an operation on an index (add, commit).
using Opstamp = uint64_t;
// A relevance or custom score.
using Score = float;

}  // namespace vorlane
