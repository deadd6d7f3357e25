/*
 * Settles on one filter text, taken from the environment or built around the caller's level, then
 * exports it to the environment and hands it to the engine's logging.
 */
#include "common/logging.h"

#include <cstdlib>

#include "vorlane/core/utf8.h"

namespace app {
std::string default_log_filter(const std::string& log_level) {
  return "httplib=info,fennrake::web::http=info,fennrake::web::multipart=info,vorlane=warn," +
         log_level;
}

void init_logging(const std::string& log_level) {
  const char* current = std::getenv(kLogFilterVariable);
  std::string filter;
  if (current != nullptr && vorlane::is_valid_utf8(current)) {
    // Copied before setenv, which may invalidate getenv's pointer.
    filter = current;
  } else {
    filter = default_log_filter(log_level);
  }
  ::setenv(kLogFilterVariable, filter.c_str(), 1);
  vorlane::set_log_filter(filter);
}

}  // namespace app
