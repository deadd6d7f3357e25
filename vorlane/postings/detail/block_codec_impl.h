#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "vorlane/postings/block_codec.h"

namespace vorlane::detail {

extern const BlockCodec::Table kScalarBlockCodecTable;
// nullptr when the build target has no SSE2.
extern const BlockCodec::Table* const kSse2BlockCodecTable;

template <uint32_t W>
constexpr uint32_t low_bits_mask() {
  return W >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << W) - 1;
}

// The subtrahend bias of a difference: strictly sorted values differ by at least one.
constexpr uint32_t delta_bias(BlockOrder order) {
  return order == BlockOrder::kStrictlySorted ? 1 : 0;
}

inline uint32_t bit_width_of(uint32_t v) {
  return v == 0 ? 0 : uint32_t(32 - __builtin_clz(v));
}

inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_u32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Builds the per-width function tables of one codec from its templates.
template <BlockOrder O, template <BlockOrder, uint32_t> class Fn, size_t... W>
constexpr auto make_width_table(std::index_sequence<W...>) {
  return std::array{&Fn<O, uint32_t(W)>::call...};
}

}  // namespace vorlane::detail
