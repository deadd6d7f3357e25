#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"
#include "vorlane/indexer/memory_arena.h"

namespace vorlane {

// The state of one growable byte stream in a MemoryArena: an unrolled linked list of
// blocks of 8, 16, 32, ... up to 32768 bytes, each followed by the 4-byte address of the
// next block. Stored inside a recorder's state, so it is a plain 12-byte record:
//
//   head u32 (kNullAddr while empty) | tail u32 (next write address)
//   remaining u16 (free bytes in the current block) | num_blocks u16 (starts at 2)
struct ByteStream {
  ArenaAddr head = kNullAddr;
  ArenaAddr tail = kNullAddr;
  uint16_t remaining = 0;
  uint16_t num_blocks = 2;

  void write(MemoryArena& arena, const uint8_t* data, size_t len);
  void write(MemoryArena& arena, ByteSpan data) { write(arena, data.data(), data.size()); }
  void write_vint(MemoryArena& arena, uint64_t value);
  // Appends the whole stream to `out`.
  void read_to_end(const MemoryArena& arena, Bytes& out) const;
};
static_assert(sizeof(ByteStream) == 12);

}  // namespace vorlane
