#pragma once

#include <memory>

#include "main/status_line.h"

namespace app {

// Sends every log line above `line` (clearing it first and drawing it again after), so
// that log lines never run through a progress bar. Returns what puts the logging back as
// it was when dropped. REQUIRES: `line` outlives the returned guard.
std::shared_ptr<void> log_above(StatusLine& line);

}  // namespace app
