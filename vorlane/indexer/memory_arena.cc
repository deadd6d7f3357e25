/*
 * Bump allocation over zeroed pages: an offset advances through the last page until a request no
 * longer fits.
 */
#include "vorlane/indexer/memory_arena.h"

#include <cstdlib>

namespace vorlane {

void MemoryArena::add_page() {
  if (pages_.size() >= kMaxPages) {
    VL_PANIC("assertion failed: page_id < 4096");
  }
  auto* page = static_cast<uint8_t*>(std::calloc(kPageSize, 1));
  VL_CHECK(page != nullptr, "out of memory allocating an arena page");
  pages_.emplace_back(page);
  used_in_page_ = 0;
}

ArenaAddr MemoryArena::allocate(uint32_t len) {
  VL_CHECK(len <= kPageSize, "arena allocation larger than a page");
  // The old page's tail is abandoned, so an allocation never spans two pages.
  if (kPageSize - used_in_page_ < len) {
    add_page();
  }
  const auto page_id = uint32_t(pages_.size() - 1);
  // Page 3 at offset 16 gives 0x300010.
  const ArenaAddr addr = (page_id << kPageBits) | used_in_page_;
  used_in_page_ += len;
  return addr;
}

}  // namespace vorlane
