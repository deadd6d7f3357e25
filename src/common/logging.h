#pragma once

#include <string>

#include <spdlog/spdlog.h>

#include "vorlane/core/log.h"

namespace app {

// The environment variable that holds the log filter ("debug", "info,vorlane=debug").
inline constexpr const char* kLogFilterVariable = "FENNRAKE_LOG";

// The filter used when the variable is unset: the HTTP and upload layers at info, the
// index engine at warn, everything else at `log_level`.
std::string default_log_filter(const std::string& log_level);

// Keeps FENNRAKE_LOG when it is set to valid text, else sets it to the default filter;
// then configures every logger from it. Logs go to standard error.
void init_logging(const std::string& log_level);

// The logger of one of the program's modules, e.g. log("fennrake::db").
inline spdlog::logger& log(std::string_view target) {
  return *vorlane::logger(target);
}

}  // namespace app
