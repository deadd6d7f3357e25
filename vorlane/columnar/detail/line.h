#pragma once

#include <cstdint>
#include <span>

namespace vorlane::detail {

// The line of a linear block: y(x) = intercept + sext32((slope * x) >> 32).
struct Line {
  uint64_t intercept = 0;
  uint64_t slope = 0;  // 32.32 fixed point; falling lines are stored as ~|slope|

  // The line without its intercept; wrapping arithmetic throughout.
  static uint64_t slope_part(uint64_t slope, uint64_t x) {
    return uint64_t(int64_t(int32_t(uint32_t((slope * x) >> 32))));
  }
  uint64_t eval(uint64_t x) const { return intercept + slope_part(slope, x); }

  // Fits a line through the first and last value and lowers it until no value lies
  // below it, so that every residual value - eval(x) is non-negative (wrapping).
  // One value (or none) gives the zero line.
  static Line fit(std::span<const uint64_t> values);
};

}  // namespace vorlane::detail
