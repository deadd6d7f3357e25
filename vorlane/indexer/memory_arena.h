#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vorlane/core/result.h"

namespace vorlane {

// An address in a MemoryArena: page number in the top 12 bits, offset in the low 20.
using ArenaAddr = uint32_t;
inline constexpr ArenaAddr kNullAddr = 0xFFFFFFFF;

// Bump allocator for the in-memory segment: 1 MiB zero-filled pages, 32-bit addresses,
// nothing freed before the arena dies. Keeps term keys and postings byte streams compact
// and lets hash-table slots hold 4-byte addresses instead of pointers. Not thread-safe.
class MemoryArena {
 public:
  static constexpr uint32_t kPageBits = 20;
  static constexpr uint32_t kPageSize = 1u << kPageBits;  // 1048576
  static constexpr uint32_t kMaxPages = 4096;

  MemoryArena() { add_page(); }

  // Reserves `len` bytes (REQUIRES: len <= kPageSize). Starts a new page when the rest of
  // the current one is too small. More than 4096 pages is fatal.
  ArenaAddr allocate(uint32_t len);

  uint8_t* ptr(ArenaAddr addr) {
    return pages_[addr >> kPageBits].get() + (addr & (kPageSize - 1));
  }
  const uint8_t* ptr(ArenaAddr addr) const {
    return pages_[addr >> kPageBits].get() + (addr & (kPageSize - 1));
  }

  template <typename T>
  T read(ArenaAddr addr) const {
    T v;
    std::memcpy(&v, ptr(addr), sizeof(T));
    return v;
  }
  template <typename T>
  void write(ArenaAddr addr, const T& v) {
    std::memcpy(ptr(addr), &v, sizeof(T));
  }

  // Bytes held: 1 MiB per page in use.
  size_t mem_usage() const { return pages_.size() * size_t(kPageSize); }
  size_t num_pages() const { return pages_.size(); }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  void add_page();

  std::vector<std::unique_ptr<uint8_t, FreeDeleter>> pages_;
  uint32_t used_in_page_ = 0;  // bytes taken from the last page
};

}  // namespace vorlane
