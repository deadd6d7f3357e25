#include "vorlane/termdict/detail/fst_registry.h"

#include <utility>

namespace vorlane::detail {

FstRegistry::FstRegistry() : cells_(kBuckets * kBucketSize), nodes_(kBuckets * kBucketSize) {
  for (size_t i = 0; i < cells_.size(); ++i)
    cells_[i].slot = uint32_t(i % kBucketSize);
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
  return h;
}

void FstRegistry::move_to_front(size_t first, size_t i) {
  for (size_t j = i; j > first; --j) {
    std::swap(cells_[j], cells_[j - 1]);
  }
}

uint64_t FstRegistry::find(const BuilderNode& node, uint64_t h) {
  const size_t first = size_t(h % kBuckets) * kBucketSize;
  for (size_t i = first; i < first + kBucketSize; ++i) {
    if (cells_[i].addr != 0 && cells_[i].hash == h && nodes_[first + cells_[i].slot] == node) {
      move_to_front(first, i);
      return cells_[first].addr;
    }
  }
  return 0;
}

void FstRegistry::insert(const BuilderNode& node, uint64_t addr, uint64_t h) {
  const size_t first = size_t(h % kBuckets) * kBucketSize;
  move_to_front(first, first + kBucketSize - 1);
  cells_[first].hash = h;
  cells_[first].addr = addr;
  BuilderNode& stored = nodes_[first + cells_[first].slot];
  stored.is_final = node.is_final;
  stored.final_output = node.final_output;
  stored.trans.assign(node.trans.begin(), node.trans.end());
}

}  // namespace vorlane::detail
