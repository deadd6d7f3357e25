#include "common/logging.h"

#include <cstdlib>

namespace app {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string default_log_filter(const std::string& log_level) {
  return "httplib=info,fennrake::web::http=info,fennrake::web::multipart=info,vorlane=warn," +
         log_level;
}

void init_logging(const std::string& log_level) {
  const char* current = std::getenv(kLogFilterVariable);
  std::string filter;
  if (current != nullptr && valid_utf8(current)) {
    filter = current;
  } else {
    filter = default_log_filter(log_level);
  }
  ::setenv(kLogFilterVariable, filter.c_str(), 1);
  vorlane::set_log_filter(filter);
}

}  // namespace app
