/*
 * Builds the id-to-length table at compile time and uses it both ways: by index for an id, by
 * binary search for a length.
 */
#include "vorlane/fieldnorm/fieldnorm_format.h"

#include <algorithm>
#include <array>

namespace vorlane {
namespace {

constexpr std::array<uint32_t, 256> build_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t id = 0; id <= kMaxExactFieldnorm; ++id) {
    table[id] = id;
  }
  uint64_t base = kMaxExactFieldnorm;
  for (uint32_t g = 0; 41 + 8 * g < 256; ++g) {
    const uint64_t step = uint64_t(1) << (g + 1);
    // The last group, g = 26, starts at id 249, so the second bound ends it at j = 7, id 255.
    for (uint32_t j = 1; j <= 8 && 40 + 8 * g + j < 256; ++j) {
      table[40 + 8 * g + j] = uint32_t(base + j * step);
    }
    base += 8 * step;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kIdToFieldnorm = build_table();
static_assert(kIdToFieldnorm[41] == 42 && kIdToFieldnorm[48] == 56 && kIdToFieldnorm[49] == 60);
static_assert(kIdToFieldnorm[255] == kMaxFieldnorm);

}  // namespace

uint32_t id_to_fieldnorm(uint8_t id) {
  return kIdToFieldnorm[id];
}

uint8_t fieldnorm_to_id(uint32_t fieldnorm) {
  if (fieldnorm <= kMaxExactFieldnorm) return uint8_t(fieldnorm);
  // For 43 the first larger length is 44 at id 42, so the result is 41. Past the table's end it is
  // 255.
  const auto it = std::upper_bound(kIdToFieldnorm.begin(), kIdToFieldnorm.end(), fieldnorm);
  return uint8_t(it - kIdToFieldnorm.begin() - 1);
}

}  // namespace vorlane
