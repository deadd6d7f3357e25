#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/indexer/memory_arena.h"

namespace vorlane {

// 32-bit MurmurHash2 with the indexer's seed.
uint32_t murmurhash2(ByteSpan key, uint32_t seed = 0xC13F64AF);

// Open-addressing map from term bytes to a fixed-size value (a recorder state), with
// keys and values in a MemoryArena. Entry layout in the arena:
//
//   entry := key_len u16 | key bytes | value (sizeof(V), unaligned)
//
// Slots are (arena address, hash); linear probing from (hash + 1); the table doubles
// (minimum 8) when an insertion would make it half full. Keys longer than 65535 bytes are
// cut. Not thread-safe: one per segment writer.
class SharedArenaHashMap {
 public:
  static constexpr size_t kMaxKeyLen = 0xFFFF;

  explicit SharedArenaHashMap(size_t capacity);

  // Finds `key`, or inserts it with `init` as its value. Returns the arena address of the
  // value (valid for the arena's life) and whether it was inserted.
  template <typename V>
  std::pair<ArenaAddr, bool> find_or_insert(ByteSpan key, const V& init, MemoryArena& arena) {
    return find_or_insert_hashed(key, hash_key(key), init, arena);
  }
  // As find_or_insert, with `hash` = hash_key(key) computed beforehand.
  template <typename V>
  std::pair<ArenaAddr, bool> find_or_insert_hashed(ByteSpan key, uint32_t hash, const V& init,
                                                   MemoryArena& arena) {
    return find_or_insert_raw(key, hash, &init, sizeof(V), arena);
  }

  // The hash the map files `key` under (of its first kMaxKeyLen bytes).
  static uint32_t hash_key(ByteSpan key) {
    return murmurhash2(key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key);
  }

  // Hints that a key of `hash` is about to be looked up, so that the memory it needs is on
  // its way meanwhile: a lookup otherwise waits for its table slot and then for its key,
  // each far from the last. First prefetch_slot, then, once that had time to arrive,
  // prefetch_entry, then the lookup. Neither changes the map.
  void prefetch_slot(uint32_t hash) const { __builtin_prefetch(&slots_[(hash + 1) & mask_]); }
  void prefetch_entry(uint32_t hash, const MemoryArena& arena) const {
    const Slot& slot = slots_[(hash + 1) & mask_];
    if (slot.addr != kNullAddr && slot.hash == hash) __builtin_prefetch(arena.ptr(slot.addr));
  }

  size_t len() const { return count_; }
  size_t capacity() const { return slots_.size(); }
  size_t mem_usage() const { return slots_.size() * sizeof(Slot); }

  // Calls fn(key, value_addr) for every entry, in no particular order.
  template <typename Fn>
  void for_each(const MemoryArena& arena, Fn&& fn) const {
    for (const Slot& slot : slots_) {
      if (slot.addr == kNullAddr) continue;
      const uint16_t len = arena.read<uint16_t>(slot.addr);
      ByteSpan key(arena.ptr(slot.addr + 2), len);
      fn(key, ArenaAddr(slot.addr + 2 + len));
    }
  }

 private:
  struct Slot {
    ArenaAddr addr = kNullAddr;
    uint32_t hash = 0;
  };
  std::pair<ArenaAddr, bool> find_or_insert_raw(ByteSpan key, uint32_t hash, const void* init,
                                                size_t value_len, MemoryArena& arena);
  void resize();

  std::vector<Slot> slots_;
  size_t mask_;
  size_t count_ = 0;
};

// The table's starting capacity for a per-thread memory budget: the largest 2^p with
// 10 <= p <= 19 and 8 * 2^p < budget / 3. Fails when the budget is too small.
Result<size_t> compute_initial_table_capacity(size_t per_thread_budget);

}  // namespace vorlane
