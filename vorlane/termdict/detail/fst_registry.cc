/*
 * Remembers recently compiled nodes so that an equal one can be reused by address. The caller's
 * hash picks a bucket of two cells; find() and insert() both leave the entry they touch in the
 * first cell. This is a bounded cache, so a miss may just mean that the node was evicted.
 */
#include "vorlane/termdict/detail/fst_registry.h"

#include <utility>

namespace vorlane::detail {

// The two cells of a bucket must keep different slot bits for good; otherwise two larger nodes
// would overwrite each other's transitions.
FstRegistry::FstRegistry() : buckets_(kBuckets), nodes_(kBuckets * kBucketSize) {
  // The second cell of every bucket keeps its larger nodes in the bucket's second slot.
  for (Bucket& bucket : buckets_)
    bucket.cells[1].target_meta = kSlotBit;
}

uint64_t FstRegistry::hash(const BuilderNode& node) {
  // FNV-1a over whole values rather than bytes: as good a spread for this use, fewer steps.
  constexpr uint64_t kPrime = 1099511628211ULL;
  uint64_t h = 14695981039346656037ULL;
  h = (h ^ uint64_t(node.is_final)) * kPrime;
  h = (h ^ node.final_output) * kPrime;
  for (const BuilderTransition& t : node.trans) {
    h = (h ^ uint64_t(t.input)) * kPrime;
    h = (h ^ t.output) * kPrime;
    h = (h ^ t.addr) * kPrime;
  }
  // The hash only chooses the bucket and matches() decides equality, so a collision can cause an
  // eviction but not a wrong match.
  return h;
}

bool FstRegistry::matches(const Cell& cell, size_t bucket, const BuilderNode& node) const {
  // The address test is needed because a blank cell otherwise looks like a non-final node without
  // transitions.
  if ((cell.addr_input & kLow56) == 0 || cell.final_output != node.final_output ||
      ((cell.target_meta & kFinalBit) != 0) != node.is_final) {
    return false;
  }
  const uint64_t shape = (cell.target_meta >> kShapeShift) & 3;
  switch (node.trans.size()) {
    case 0:
      return shape == 0;
    case 1: {
      const BuilderTransition& t = node.trans[0];
      return shape == 1 && (cell.addr_input >> 56) == t.input && cell.output == t.output &&
             (cell.target_meta & kLow56) == t.addr;
    }
    default: {
      const size_t slot = (cell.target_meta & kSlotBit) != 0 ? 1 : 0;
      // The shape is tested first because the slot can still hold the transitions of an evicted
      // node.
      return shape == kMany && nodes_[bucket * kBucketSize + slot].trans == node.trans;
    }
  }
}

uint64_t FstRegistry::find(const BuilderNode& node, uint64_t h) {
  const size_t b = size_t(h % kBuckets);
  Cell* cells = buckets_[b].cells;
  for (size_t i = 0; i < kBucketSize; ++i) {
    if (matches(cells[i], b, node)) {
      // A hit in the second cell swaps the two; a hit in the first moves nothing.
      for (size_t j = i; j > 0; --j)
        std::swap(cells[j], cells[j - 1]);
      return cells[0].addr_input & kLow56;
    }
  }
  return 0;
}

void FstRegistry::insert(const BuilderNode& node, uint64_t addr, uint64_t h) {
  const size_t b = size_t(h % kBuckets);
  Cell* cells = buckets_[b].cells;
  // Brings the oldest cell to the front to be overwritten: A, B becomes B, A, and then the new
  // entry replaces B.
  for (size_t j = kBucketSize - 1; j > 0; --j)
    std::swap(cells[j], cells[j - 1]);
  Cell& cell = cells[0];
  // Read before target_meta is rewritten, so the new entry takes over the evicted cell's slot.
  const uint64_t slot_bit = cell.target_meta & kSlotBit;
  const uint64_t final_bit = node.is_final ? kFinalBit : 0;
  cell.final_output = node.final_output;
  if (node.trans.size() == 1) {
    const BuilderTransition& t = node.trans[0];
    // Input 0x61 goes into the top byte, above the 56 address bits.
    cell.addr_input = (addr & kLow56) | uint64_t(t.input) << 56;
    cell.target_meta = (t.addr & kLow56) | final_bit | uint64_t(1) << kShapeShift | slot_bit;
    cell.output = t.output;
    return;
  }
  cell.addr_input = addr & kLow56;
  cell.output = 0;
  if (node.trans.empty()) {
    cell.target_meta = final_bit | slot_bit;
    return;
  }
  cell.target_meta = final_bit | kMany << kShapeShift | slot_bit;
  // Only the transitions go here, as the cell holds the rest. Assigning reuses the slot's existing
  // capacity where it suffices.
  nodes_[b * kBucketSize + (slot_bit != 0 ? 1 : 0)].trans.assign(node.trans.begin(),
                                                                 node.trans.end());
}

}  // namespace vorlane::detail
