#pragma once

#include <cstdint>
#include <ostream>

namespace app {

// A terminal progress bar that only moves forward: "\r[#####-----]  50/100". Draws
// nothing when it is not shown (standard error is not a terminal), so that logs and
// pipes stay free of carriage returns. Not thread-safe.
class ProgressBar {
 public:
  // A bar from 0 to `total` drawn on `out` when `shown`.
  ProgressBar(std::ostream& out, uint64_t total, bool shown)
      : out_(out), total_(total), shown_(shown) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Advances to `position` (at most the total) and redraws; a position at or below the
  // current one changes nothing.
  void advance_to(uint64_t position);
  // Ends the line of a bar that was drawn.
  void finish();

  uint64_t position() const { return position_; }

 private:
  void draw();

  std::ostream& out_;
  const uint64_t total_;
  const bool shown_;
  uint64_t position_ = 0;
  bool drawn_ = false;
};

// The bar position for an import's progress `fraction` on a bar of length `total`: the
// fraction times `total`, rounded; negative or not-a-number gives 0.
uint64_t bar_position(float fraction, uint64_t total);

// True when standard error is a terminal.
bool stderr_is_terminal();

}  // namespace app
