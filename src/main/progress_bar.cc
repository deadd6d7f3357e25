#include "main/progress_bar.h"

#include <cmath>
#include <string>

#include <unistd.h>

namespace app {
namespace {

// Cells of the drawn bar: a 100-step bar at one cell per step would wrap on an
// 80-column terminal.
constexpr uint64_t kCells = 40;

}  // namespace

void ProgressBar::advance_to(uint64_t position) {
  if (position > total_) position = total_;
  if (position <= position_) return;
  position_ = position;
  draw();
}

void ProgressBar::finish() {
  if (drawn_) out_ << "\n" << std::flush;
  drawn_ = false;
}

void ProgressBar::draw() {
  if (!shown_) return;
  const uint64_t filled = total_ == 0 ? kCells : position_ * kCells / total_;
  std::string line = "\r[";
  line.append(filled, '#');
  line.append(kCells - filled, '-');
  line += "] ";
  const std::string count = std::to_string(position_);
  const std::string of = std::to_string(total_);
  line.append(of.size() > count.size() ? of.size() - count.size() : 0, ' ');
  line += count + "/" + of;
  // One write per redraw, so that a log line never lands inside a half-drawn bar.
  out_ << line << std::flush;
  drawn_ = true;
}

uint64_t bar_position(float fraction, uint64_t total) {
  const double target = std::round(double(fraction) * double(total));
  if (!(target > 0)) return 0;
  if (target >= double(total)) return total;
  return uint64_t(target);
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace app
