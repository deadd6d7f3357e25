/*
 * Turns raw archive bytes into text, numbers and path parts, each in a left-to-right scan without
 * shared state. The path parts are views into the argument, so its buffer must outlive them.
 */
#include "common/text.h"

namespace app {

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = vorlane::utf8_sequence_length(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing by a single byte gives one U+FFFD for each bad byte and lets decoding resume at
      // the next.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // 18446744073709551616 passes the multiplication and fails at adding the final 6.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back(path.substr(0, 1));
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    // "./a/./b" gives ".", "a", "b", but "/./a" gives "/", "a".
    if (!part.empty() && !(part == "." && !(out.empty() && pos == 0))) out.push_back(part);
    pos = end + 1;
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace app
