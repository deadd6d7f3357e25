#include "vorlane/columnar/detail/line.h"

namespace vorlane::detail {
namespace {

constexpr uint64_t kMaxSlopeDelta = (uint64_t(1) << 32) - 1;

uint64_t compute_slope(uint64_t y0, uint64_t y1, uint64_t n) {
  if (y1 >= y0) {
    const uint64_t dy = y1 - y0;
    return dy <= kMaxSlopeDelta ? (dy << 32) / (n - 1) : 0;
  }
  const uint64_t dy = y0 - y1;
  return dy <= kMaxSlopeDelta ? ~((dy << 32) / (n - 1)) : 0;
}

}  // namespace

Line Line::fit(std::span<const uint64_t> values) {
  if (values.size() <= 1) return Line{};
  const uint64_t y0 = values.front();
  const uint64_t slope = compute_slope(y0, values.back(), values.size());
  // Comparing relative to a point below y0 keeps the wrapping differences ordered for
  // every value within 2^32 of the line.
  const uint64_t reference = y0 - kMaxSlopeDelta;
  uint64_t min_offset = UINT64_MAX;
  for (uint64_t x = 0; x < values.size(); ++x) {
    const uint64_t offset = values[x] - slope_part(slope, x) - reference;
    if (offset < min_offset) min_offset = offset;
  }
  return Line{reference + min_offset, slope};
}

}  // namespace vorlane::detail
