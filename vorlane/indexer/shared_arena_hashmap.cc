/*
 * Hashes term bytes, maps them to values kept in an arena, and picks the table's starting size
 * from a memory budget. Slots hold only an address and the full hash, so growing the table moves
 * slots while entries stay put and value addresses remain valid. Probing relies on a power-of-two
 * slot count and on an empty slot to end at.
 */
#include "vorlane/indexer/shared_arena_hashmap.h"

#include <algorithm>

namespace vorlane {

uint32_t murmurhash2(ByteSpan key, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995;
  constexpr int r = 24;
  uint32_t len = uint32_t(key.size());
  uint32_t h = seed ^ len;
  const uint8_t* data = key.data();
  while (len >= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  // A 7-byte key mixes one whole word above and its last 3 bytes here, with a single
  // multiplication; a length divisible by 4 skips this.
  switch (len) {
    case 3:
      h ^= uint32_t(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= uint32_t(data[0]);
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

SharedArenaHashMap::SharedArenaHashMap(size_t capacity) {
  size_t cap = 8;
  while (cap < capacity)
    cap <<= 1;
  slots_.resize(cap);
  mask_ = cap - 1;
}

void SharedArenaHashMap::resize() {
  std::vector<Slot> old = std::move(slots_);
  const size_t cap = std::max<size_t>(8, old.size() * 2);
  slots_.assign(cap, Slot{});
  mask_ = cap - 1;
  // Keys in the old table are distinct and their hashes are stored, so each goes to the first
  // empty slot without reading the arena.
  for (const Slot& slot : old) {
    if (slot.addr == kNullAddr) continue;
    for (uint32_t probe = slot.hash + 1;; ++probe) {
      Slot& dst = slots_[probe & mask_];
      if (dst.addr == kNullAddr) {
        dst = slot;
        break;
      }
    }
  }
}

std::pair<ArenaAddr, bool> SharedArenaHashMap::find_or_insert_raw(ByteSpan key, uint32_t hash,
                                                                  const void* init,
                                                                  size_t value_len,
                                                                  MemoryArena& arena) {
  if (key.size() > kMaxKeyLen) key = key.first(kMaxKeyLen);
  // Also runs when the key turns out to be present. With 8 slots and 4 entries, 2 * 4 >= 8 grows
  // the table to 16, so the probe below finds an empty slot to end at.
  if (2 * count_ >= slots_.size()) resize();
  for (uint32_t probe = hash + 1;; ++probe) {
    Slot& slot = slots_[probe & mask_];
    if (slot.addr == kNullAddr) {
      const auto entry = arena.allocate(uint32_t(2 + key.size() + value_len));
      arena.write<uint16_t>(entry, uint16_t(key.size()));
      std::memcpy(arena.ptr(entry + 2), key.data(), key.size());
      const ArenaAddr value = entry + 2 + uint32_t(key.size());
      std::memcpy(arena.ptr(value), init, value_len);
      slot = Slot{entry, hash};
      ++count_;
      return {value, true};
    }
    if (slot.hash == hash) {
      const uint16_t len = arena.read<uint16_t>(slot.addr);
      if (len == key.size() && std::memcmp(arena.ptr(slot.addr + 2), key.data(), len) == 0) {
        return {slot.addr + 2 + len, false};
      }
    }
  }
}

Result<size_t> compute_initial_table_capacity(size_t per_thread_budget) {
  const size_t table_budget = per_thread_budget / 3;
  for (int p = 19; p >= 10; --p) {
    const size_t cap = size_t(1) << p;
    // A budget of 24579 gives 8193, just above 8 * 1024, so the result is 1024; 24578 gives 8192
    // and fails.
    if (8 * cap < table_budget) return cap;
  }
  return Error::invalid_argument("per thread memory budget (=" + std::to_string(per_thread_budget) +
                                 ") is too small. Raise the memory budget or lower the number of "
                                 "threads.");
}

}  // namespace vorlane
