#include "main/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "main/terminal_log.h"
#include "main/terminal_text.h"

namespace app {
namespace {

// Redraws at most this often between phases: a redraw per post would cost more than the
// import of the post.
constexpr double kRedrawSeconds = 0.1;
// A time left is a guess until this much of the archive and this many seconds are behind.
constexpr double kEstimateFraction = 0.02;
constexpr double kEstimateSeconds = 1.0;
// The bar's cells: never fewer (else it is left out), grown up to the most.
constexpr size_t kMinCells = 10;
constexpr size_t kMaxCells = 30;
// The name keeps at least this many columns before parts are left out.
constexpr size_t kMinName = 12;

std::string count_text(uint64_t n, const char* unit) {
  return std::to_string(n) + " " + unit;
}

std::string rate_text(double rate) {
  return std::to_string(uint64_t(std::llround(rate))) + " posts/s";
}

std::string bar_text(double fraction, size_t cells) {
  const size_t filled = size_t(std::clamp(fraction, 0.0, 1.0) * double(cells));
  return "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]";
}

std::string percent_text(double fraction) {
  const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100.0);
  std::string text = std::to_string(percent) + "%";
  return std::string(4 - text.size(), ' ') + text;
}

// The columns a line of `parts` joined by two spaces takes.
size_t joined_width(const std::vector<std::string>& parts) {
  size_t width = 0;
  for (const std::string& part : parts)
    width += display_width(part);
  return width + (parts.empty() ? 0 : 2 * (parts.size() - 1));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts) {
    if (!line.empty()) line += "  ";
    line += part;
  }
  return line;
}

// Lines are kept one column short of the width: a terminal that wraps at the last column
// would move the bar down a line at each redraw.
size_t usable(size_t width) {
  return width > 1 ? width - 1 : 1;
}

}  // namespace

std::string clock_text(double seconds) {
  const uint64_t total = seconds > 0 ? uint64_t(seconds) : 0;
  const uint64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  char text[32];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  }
  return text;
}

std::string progress_line(const ProgressView& view, size_t width) {
  const size_t room = usable(width);
  const std::string name = printable(view.name);
  const size_t name_width = display_width(name);
  // The optional parts in the order shown; the last ones are left out first.
  std::vector<std::string> rest;
  rest.push_back(count_text(view.posts, view.posts == 1 ? "post" : "posts"));
  if (view.seconds_left) rest.push_back(clock_text(*view.seconds_left) + " left");
  if (view.rate) rest.push_back(rate_text(*view.rate));
  const std::string phase(view.phase);
  const std::string percent = percent_text(view.fraction);
  for (size_t dropped = 0; dropped <= rest.size() + 1; ++dropped) {
    const size_t kept = rest.size() - std::min(dropped, rest.size());
    const bool with_bar = dropped <= rest.size();
    // In the order shown: name, phase and bar, percent, posts, time left, rate.
    std::vector<std::string> tail = {phase + (with_bar ? " " : ""), percent};
    tail.insert(tail.end(), rest.begin(), rest.begin() + ptrdiff_t(kept));
    const size_t fixed = joined_width(tail) + 2 + (with_bar ? kMinCells + 2 : 0);
    const size_t min_name = std::min(name_width, kMinName);
    if (fixed + min_name > room) continue;
    // Room left: the bar up to its most, then the name.
    size_t spare = room - fixed - min_name;
    size_t cells = kMinCells;
    if (with_bar) {
      const size_t grow = std::min(spare, kMaxCells - kMinCells);
      cells += grow;
      spare -= grow;
    }
    const size_t shown_name = std::min(name_width, min_name + spare);
    if (with_bar) tail[0] += bar_text(view.fraction, cells);
    std::vector<std::string> parts = {fit_to_width(name, shown_name)};
    parts.insert(parts.end(), tail.begin(), tail.end());
    return joined(parts);
  }
  // Too narrow for the phase: the name, cut short, and the percentage.
  constexpr size_t kPercentPart = 2 + 4;
  if (room >= kPercentPart + 4) return fit_to_width(name, room - kPercentPart) + "  " + percent;
  return fit_to_width(percent.substr(percent.find_first_not_of(' ')), room);
}

std::string done_line(const ProgressView& view, size_t width) {
  std::string line = printable(view.name) +
                     "  done: " + count_text(view.posts, view.posts == 1 ? "post" : "posts") +
                     " in " + clock_text(view.seconds);
  if (view.rate) line += " (" + rate_text(*view.rate) + ")";
  return fit_to_width(line, usable(width));
}

std::string failed_line(const ProgressView& view, std::string_view error, size_t width) {
  const std::string line = printable(view.name) + "  failed while " + std::string(view.phase) +
                           ", after " + count_text(view.posts, view.posts == 1 ? "post" : "posts") +
                           ": " + printable(error);
  return fit_to_width(line, usable(width));
}

ProgressBar::ProgressBar(StatusLine* line, std::string_view path, Clock clock)
    : line_(line),
      clock_(std::move(clock)),
      name_(std::filesystem::path(path).filename().string()),
      started_(clock_()) {
  if (name_.empty()) name_ = std::string(path);
}

double ProgressBar::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ProgressBar::phase(ImportPhase phase) {
  const double now = clock_();
  if (phase == ImportPhase::kIndexing && !indexing_started_) indexing_started_ = now;
  if (phase > ImportPhase::kIndexing && indexing_started_ && !indexing_ended_) {
    indexing_ended_ = now;
    fraction_ = 1;
  }
  phase_ = phase;
  draw(true);
}

void ProgressBar::progress(float fraction, uint64_t posts) {
  if (std::isfinite(fraction))
    fraction_ = std::max(fraction_, std::clamp(double(fraction), 0.0, 1.0));
  posts_ = std::max(posts_, posts);
  draw(false);
}

ProgressView ProgressBar::view() const {
  const double now = clock_();
  ProgressView view;
  view.name = name_;
  view.phase = phase_name(phase_);
  view.fraction = fraction_;
  view.posts = posts_;
  view.seconds = now - started_;
  if (indexing_started_) {
    const double indexing = indexing_ended_.value_or(now) - *indexing_started_;
    if (indexing >= kEstimateSeconds) view.rate = double(posts_) / indexing;
    if (!indexing_ended_ && indexing >= kEstimateSeconds && fraction_ >= kEstimateFraction) {
      view.seconds_left = indexing * (1 - fraction_) / fraction_;
    }
  }
  return view;
}

void ProgressBar::draw(bool now) {
  if (line_ == nullptr || ended_) return;
  const double t = clock_();
  if (!now && last_draw_ && t - *last_draw_ < kRedrawSeconds) return;
  last_draw_ = t;
  line_->show(progress_line(view(), line_->columns()));
}

void ProgressBar::finish() {
  if (line_ == nullptr || ended_) return;
  ended_ = true;
  line_->finish(done_line(view(), line_->columns()));
}

void ProgressBar::fail(std::string_view error) {
  if (line_ == nullptr || ended_) return;
  ended_ = true;
  line_->finish(failed_line(view(), error, line_->columns()));
}

TerminalStatus::TerminalStatus() {
  if (::isatty(STDERR_FILENO) != 1) return;
  line_.emplace(terminal_);
  restore_log_ = log_above(*line_);
}

TerminalStatus::~TerminalStatus() {
  restore_log_.reset();
}

}  // namespace app
