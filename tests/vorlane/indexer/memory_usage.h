#pragma once

// Bytes currently allocated by the process, for checks of memory estimates.

#include <cstddef>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// Exported by the AddressSanitizer runtime (g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace vorlane::testing {

// Heap bytes in use (small chunks and mapped large ones alike).
inline std::optional<size_t> allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

}  // namespace vorlane::testing
