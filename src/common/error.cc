/*
 * Keeps an error's messages in one vector, outermost first, so adding context inserts at the front
 * and both printers walk forward.
 */
#include "common/error.h"

#include "vorlane/core/log.h"

namespace app {

Error Error::context(std::string context) const& {
  Error out(*this);
  // The move selects the && overload; calling on the lvalue would pick this one again and recurse
  // without end.
  return std::move(out).context(std::move(context));
}

Error Error::context(std::string context) && {
  messages_.insert(messages_.begin(), std::move(context));
  return std::move(*this);
}

std::string Error::to_string() const {
  std::string out;
  for (const std::string& m : messages_) {
    // Tests the text so far, not the position, so an empty outermost message leaves no leading
    // separator.
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string Error::debug_string() const {
  std::string out = messages_.front();
  if (messages_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < messages_.size(); ++i) {
      out += "\n    " + messages_[i];
    }
  }
  return out;
}

Error io_error(const std::filesystem::path& path, std::error_code ec) {
  return Error(vorlane::quoted(path.native()) + ": " + ec.message());
}

Error io_error(const std::filesystem::path& path, int errno_value) {
  return io_error(path, std::error_code(errno_value, std::generic_category()));
}

}  // namespace app
