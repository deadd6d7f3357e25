#include "vorlane/indexer/byte_stream.h"

#include <algorithm>

#include "vorlane/core/vint.h"

namespace vorlane {
namespace {

constexpr uint32_t block_len(uint32_t block_number) {
  return 1u << std::min<uint32_t>(block_number, 15);
}

}  // namespace

void ByteStream::write(MemoryArena& arena, const uint8_t* data, size_t len) {
  while (len > 0) {
    if (remaining == 0) {
      ++num_blocks;
      const uint32_t cap = block_len(num_blocks);
      const ArenaAddr block = arena.allocate(cap + 4);
      if (head == kNullAddr) {
        head = block;
      } else {
        arena.write<uint32_t>(tail, block);  // link from the end of the full block
      }
      tail = block;
      remaining = uint16_t(cap);  // at most 32768
    }
    const size_t n = std::min<size_t>(remaining, len);
    std::memcpy(arena.ptr(tail), data, n);
    tail += uint32_t(n);
    remaining = uint16_t(remaining - n);
    data += n;
    len -= n;
  }
}

void ByteStream::write_vint(MemoryArena& arena, uint64_t value) {
  // Most postings values are one or two bytes: encoding them in place saves the copy
  // through a buffer, which cost as much as the rest of recording a position.
  if (remaining >= kMaxVintLen) {
    const size_t n = encode_vint(value, arena.ptr(tail));
    tail += uint32_t(n);
    remaining = uint16_t(remaining - n);
    return;
  }
  uint8_t buf[kMaxVintLen];
  write(arena, buf, encode_vint(value, buf));
}

void ByteStream::read_to_end(const MemoryArena& arena, Bytes& out) const {
  if (head == kNullAddr) return;
  ArenaAddr addr = head;
  for (uint32_t n = 3;; ++n) {
    const uint32_t cap = block_len(n);
    if (tail >= addr && tail - addr <= cap) {
      const uint8_t* p = arena.ptr(addr);
      out.insert(out.end(), p, p + (tail - addr));
      return;
    }
    const uint8_t* p = arena.ptr(addr);
    out.insert(out.end(), p, p + cap);
    addr = arena.read<uint32_t>(addr + cap);
  }
}

}  // namespace vorlane
