#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vorlane/core/bytes.h"

namespace vorlane::detail {

// A block of one store: the store's key (all zeros for a cache of a single store) and the
// block's byte start in it.
struct BlockKey {
  std::array<uint8_t, 16> store{};
  uint64_t block_start = 0;

  friend bool operator==(const BlockKey&, const BlockKey&) = default;
};

struct BlockKeyHash {
  size_t operator()(const BlockKey& key) const noexcept {
    uint64_t lo = 0;
    uint64_t hi = 0;
    std::memcpy(&lo, key.store.data(), 8);
    std::memcpy(&hi, key.store.data() + 8, 8);
    uint64_t h = key.block_start * 0x9E3779B97F4A7C15ULL;
    h ^= lo + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
    h ^= hi + 0x85EBCA77C2B2AE63ULL + (h << 6) + (h >> 2);
    return size_t(h);
  }
};

// Decompressed store blocks, least recently used first out, up to `max_blocks` blocks and
// `max_bytes` bytes of them; a block larger than the byte budget is not kept. A capacity of
// 0 keeps nothing. Thread-safe: the entries sit behind a mutex, the hit and miss counters
// are atomic.
class BlockCache {
 public:
  BlockCache(size_t max_blocks, size_t max_bytes)
      : max_blocks_(max_blocks), max_bytes_(max_bytes) {}

  // The cached block, marked most recently used; counts a hit or a miss.
  std::optional<OwnedBytes> get(const BlockKey& key);
  // Adds or refreshes a block, evicting the least recently used ones to make room.
  void put(const BlockKey& key, OwnedBytes block);

  size_t num_entries() const;
  size_t num_bytes() const;
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  using Entry = std::pair<BlockKey, OwnedBytes>;

  // Drops the least recently used entry. REQUIRES: mu_ held, lru_ not empty.
  void evict_oldest();

  // Constant after construction.
  const size_t max_blocks_;
  const size_t max_bytes_;

  mutable std::mutex mu_;
  std::list<Entry> lru_;  // Guarded by mu_. Most recently used first.
  std::unordered_map<BlockKey, std::list<Entry>::iterator, BlockKeyHash>
      by_key_;        // Guarded by mu_.
  size_t bytes_ = 0;  // Guarded by mu_. The sum of the blocks' sizes.
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace vorlane::detail
