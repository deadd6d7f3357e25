#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// One line at the bottom of the terminal that is redrawn in place (a progress bar), with
// everything else printed above it.
namespace app {

// Where a status line is drawn: standard error's terminal, or a fake one in tests.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // The terminal's width in columns (at least 1).
  virtual size_t columns() = 0;
  // Writes `text` as it is, at once.
  virtual void write(std::string_view text) = 0;
};

// Standard error, written unbuffered.
class StderrTerminal final : public Terminal {
 public:
  size_t columns() override;
  void write(std::string_view text) override;
};

// The status line on a terminal. Thread-safe: log lines come from any thread.
class StatusLine {
 public:
  explicit StatusLine(Terminal& terminal) : terminal_(terminal) {}
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  size_t columns();
  // Draws `line` (which must fit in columns() - 1) over the status line shown so far.
  void show(const std::string& line);
  // Leaves `line` as an ordinary line in place of the status line; none is shown after.
  void finish(const std::string& line);
  // Clears the status line, lets `write` print whole lines in its place, and draws the
  // status line again below them. `write` must not use this StatusLine.
  void print_above(const std::function<void()>& write);

 private:
  std::mutex mu_;
  Terminal& terminal_;  // Guarded by mu_.
  std::string shown_;   // Guarded by mu_. The status line on screen; empty when none.
};

}  // namespace app
