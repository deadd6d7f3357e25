/*
 * Keeps blocks in a list ordered by last use, with a map from key to list position for lookup.
 * get() moves a hit to the front; put() inserts there, after evicting from the back until the new
 * block fits both limits. bytes_ follows each change under the same mutex.
 */
#include "vorlane/store/detail/block_cache.h"

namespace vorlane::detail {

std::optional<OwnedBytes> BlockCache::get(const BlockKey& key) {
  std::scoped_lock lock(mu_);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  hits_.fetch_add(1, std::memory_order_relaxed);
  // splice relinks the node, so the iterator held in by_key_ stays valid.
  lru_.splice(lru_.begin(), lru_, found->second);
  return found->second->second;
}

void BlockCache::evict_oldest() {
  bytes_ -= lru_.back().second.size();
  by_key_.erase(lru_.back().first);
  lru_.pop_back();
}

void BlockCache::put(const BlockKey& key, OwnedBytes block) {
  if (max_blocks_ == 0 || block.size() > max_bytes_) return;
  std::scoped_lock lock(mu_);
  const auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    // The old copy goes first, so its bytes do not cause evictions.
    bytes_ -= found->second->second.size();
    lru_.erase(found->second);
    by_key_.erase(found);
  }
  while (!lru_.empty() && (lru_.size() >= max_blocks_ || bytes_ + block.size() > max_bytes_)) {
    evict_oldest();
  }
  bytes_ += block.size();
  lru_.emplace_front(key, std::move(block));
  by_key_.emplace(key, lru_.begin());
}

size_t BlockCache::num_entries() const {
  std::scoped_lock lock(mu_);
  return lru_.size();
}

size_t BlockCache::num_bytes() const {
  std::scoped_lock lock(mu_);
  return bytes_;
}

}  // namespace vorlane::detail
