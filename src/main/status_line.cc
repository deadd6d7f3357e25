#include "main/status_line.h"

#include <cerrno>

#include <unistd.h>

#include "main/terminal_text.h"

namespace app {
namespace {

// Back to the start of the line, and after the text, erase what an earlier, longer line
// left to its right.
constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kEraseRight = "\x1b[K";

}  // namespace

size_t StderrTerminal::columns() {
  return terminal_columns(STDERR_FILENO).value_or(80);
}

void StderrTerminal::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed terminal: nothing left to show
    text.remove_prefix(size_t(n));
  }
}

size_t StatusLine::columns() {
  std::scoped_lock lock(mu_);
  const size_t columns = terminal_.columns();
  return columns > 0 ? columns : 1;
}

void StatusLine::show(const std::string& line) {
  std::scoped_lock lock(mu_);
  // One write, so that the terminal never shows half a line.
  terminal_.write(std::string(kLineStart) + line + std::string(kEraseRight));
  shown_ = line.empty() ? " " : line;
}

void StatusLine::finish(const std::string& line) {
  std::scoped_lock lock(mu_);
  terminal_.write(std::string(kLineStart) + line + std::string(kEraseRight) + "\n");
  shown_.clear();
}

void StatusLine::print_above(const std::function<void()>& write) {
  std::scoped_lock lock(mu_);
  if (shown_.empty()) {
    write();
    return;
  }
  terminal_.write(std::string(kLineStart) + std::string(kEraseRight));
  write();
  terminal_.write(std::string(kLineStart) + shown_ + std::string(kEraseRight));
}

}  // namespace app
