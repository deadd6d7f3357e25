#include "vorlane/store/detail/block_cache.h"

namespace vorlane::detail {

std::optional<OwnedBytes> BlockCache::get(uint64_t block_start) {
  std::scoped_lock lock(mu_);
  const auto found = by_start_.find(block_start);
  if (found == by_start_.end()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  hits_.fetch_add(1, std::memory_order_relaxed);
  lru_.splice(lru_.begin(), lru_, found->second);
  return found->second->second;
}

void BlockCache::put(uint64_t block_start, OwnedBytes block) {
  if (capacity_ == 0) return;
  std::scoped_lock lock(mu_);
  const auto found = by_start_.find(block_start);
  if (found != by_start_.end()) {
    found->second->second = std::move(block);
    lru_.splice(lru_.begin(), lru_, found->second);
    return;
  }
  if (lru_.size() >= capacity_) {
    by_start_.erase(lru_.back().first);
    lru_.pop_back();
  }
  lru_.emplace_front(block_start, std::move(block));
  by_start_.emplace(block_start, lru_.begin());
}

size_t BlockCache::num_entries() const {
  std::scoped_lock lock(mu_);
  return lru_.size();
}

}  // namespace vorlane::detail
