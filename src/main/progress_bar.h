#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/import_watcher.h"
#include "main/status_line.h"

// The progress bar of `fennrake import` on a terminal.
namespace app {

// What the bar shows of one import at one moment.
struct ProgressView {
  std::string name;                    // the archive's file name
  std::string_view phase;              // "reading", "indexing", ...
  double fraction = 0;                 // 0 to 1
  uint64_t posts = 0;                  // posts handed to the index so far
  std::optional<double> rate;          // posts per second, once known
  std::optional<double> seconds_left;  // while indexing, once it can be told
  double seconds = 0;                  // since the import began
};

// The running line, e.g. "cats.zip  indexing [#####-----]  45%  1234 posts  617 posts/s
// 0:02 left", fitted to `width` columns: the bar and the name shrink first, then the rate,
// the time left, the post count and the bar itself are left out, in that order.
std::string progress_line(const ProgressView& view, size_t width);
// The line left when the import is done: "cats.zip  done: 1234 posts in 0:02 (617 posts/s)".
std::string done_line(const ProgressView& view, size_t width);
// The line left when it failed: "cats.zip  failed while indexing, after 12 posts: <error>".
std::string failed_line(const ProgressView& view, std::string_view error, size_t width);
// "0:07", "12:34", "1:02:03".
std::string clock_text(double seconds);

// Watches one import and draws it on a status line: at each phase and at most every
// tenth of a second in between. Without a status line (standard error is no terminal)
// it draws nothing. Not thread-safe; the status line it draws on is.
class ProgressBar final : public ImportWatcher {
 public:
  // Seconds on a steady clock.
  using Clock = std::function<double()>;

  // The bar of the archive at `path` on `line` (nothing drawn when null).
  ProgressBar(StatusLine* line, std::string_view path, Clock clock = steady_seconds);

  void phase(ImportPhase phase) override;
  void progress(float fraction, uint64_t posts) override;
  // Leaves the done line (the import succeeded) or the failed line with `error`.
  void finish();
  void fail(std::string_view error);

  // What the bar shows now.
  ProgressView view() const;

  static double steady_seconds();

 private:
  void draw(bool now);

  StatusLine* line_;
  Clock clock_;
  std::string name_;
  ImportPhase phase_ = ImportPhase::kReading;
  double started_ = 0;
  std::optional<double> indexing_started_;
  std::optional<double> indexing_ended_;
  double fraction_ = 0;
  uint64_t posts_ = 0;
  std::optional<double> last_draw_;
  bool ended_ = false;
};

// The status line of standard error while it lives, with log lines printed above it;
// nothing at all when standard error is no terminal. One at a time.
class TerminalStatus {
 public:
  TerminalStatus();
  ~TerminalStatus();
  TerminalStatus(const TerminalStatus&) = delete;
  TerminalStatus& operator=(const TerminalStatus&) = delete;

  // The line to draw on, or null without a terminal.
  StatusLine* line() { return line_ ? &*line_ : nullptr; }

 private:
  StderrTerminal terminal_;
  std::optional<StatusLine> line_;
  std::shared_ptr<void> restore_log_;
};

}  // namespace app
