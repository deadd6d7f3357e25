#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vorlane/core/bytes.h"

namespace vorlane::detail {

// Decompressed store blocks, least recently used first out, keyed by the block's byte
// start in the store. A capacity of 0 keeps nothing. Thread-safe: the entries sit behind a
// mutex, the hit and miss counters are atomic.
class BlockCache {
 public:
  explicit BlockCache(size_t capacity) : capacity_(capacity) {}

  // The cached block, marked most recently used; counts a hit or a miss.
  std::optional<OwnedBytes> get(uint64_t block_start);
  // Adds or refreshes a block, evicting the least recently used one when full.
  void put(uint64_t block_start, OwnedBytes block);

  size_t num_entries() const;
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  using Entry = std::pair<uint64_t, OwnedBytes>;

  const size_t capacity_;  // Constant after construction.

  mutable std::mutex mu_;
  std::list<Entry> lru_;  // Guarded by mu_. Most recently used first.
  std::unordered_map<uint64_t, std::list<Entry>::iterator> by_start_;  // Guarded by mu_.
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace vorlane::detail
