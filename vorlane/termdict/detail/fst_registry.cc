#include "vorlane/termdict/detail/fst_registry.h"

#include <utility>

namespace vorlane::detail {

size_t FstRegistry::bucket_of(const BuilderNode& node) {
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
  return size_t(h % kBuckets);
}

uint64_t FstRegistry::find(const BuilderNode& node) {
  Cell* bucket = &cells_[bucket_of(node) * kBucketSize];
  for (size_t i = 0; i < kBucketSize; ++i) {
    if (bucket[i].addr != 0 && bucket[i].node == node) {
      for (size_t j = i; j > 0; --j) {
        std::swap(bucket[j], bucket[j - 1]);
      }
      return bucket[0].addr;
    }
  }
  return 0;
}

void FstRegistry::insert(const BuilderNode& node, uint64_t addr) {
  Cell* bucket = &cells_[bucket_of(node) * kBucketSize];
  for (size_t j = kBucketSize - 1; j > 0; --j) {
    std::swap(bucket[j], bucket[j - 1]);
  }
  bucket[0].node.is_final = node.is_final;
  bucket[0].node.final_output = node.final_output;
  bucket[0].node.trans.assign(node.trans.begin(), node.trans.end());
  bucket[0].addr = addr;
}

}  // namespace vorlane::detail
