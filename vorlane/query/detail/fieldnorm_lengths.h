#pragma once

#include <array>
#include <cstdint>

namespace vorlane::detail {

// The token count each field-norm id stands for: 0 to 40 exactly, then groups of 8 ids
// whose step doubles from group to group, up to 2013265944 for id 255.
constexpr std::array<uint32_t, 256> make_fieldnorm_lengths() {
  std::array<uint32_t, 256> lengths{};
  for (uint32_t id = 0; id <= 40; ++id) {
    lengths[id] = id;
  }
  uint64_t base = 40;
  for (uint32_t id = 41; id < 256; ++id) {
    const uint32_t group = (id - 41) / 8;
    const uint32_t j = (id - 41) % 8 + 1;
    lengths[id] = uint32_t(base + uint64_t(j) * (uint64_t{2} << group));
    if (j == 8) base = lengths[id];
  }
  return lengths;
}

inline constexpr std::array<uint32_t, 256> kFieldNormLengths = make_fieldnorm_lengths();

}  // namespace vorlane::detail
