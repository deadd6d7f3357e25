/*
 * Measures, cleans and cuts UTF-8 text for a terminal line, and finds how wide that line may be.
 * display_width, printable and fit_to_width walk the text through next_char, so they agree on
 * where characters begin and on bytes that are not UTF-8, which are stepped over one at a time.
 */
#include "main/terminal_text.h"

#include <cstdint>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include "vorlane/core/utf8.h"

namespace app {
namespace {

// The ranges terminals draw two columns wide (East Asian Wide and Fullwidth, emoji).
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Combining marks, zero-width spaces and joiners, direction marks, variation selectors and the
// enclosing keycap.
bool is_zero_width(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0x20E3;
}

size_t char_width(char32_t c) {
  if (is_zero_width(c)) return 0;
  return is_wide(c) ? 2 : 1;
}

// The next character of `text` from `at`: its length in bytes (1 for a byte that is not
// UTF-8) and its value (nothing for such a byte).
size_t next_char(std::string_view text, size_t at, std::optional<char32_t>& c) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at;
  const auto* end = reinterpret_cast<const uint8_t*>(text.data()) + text.size();
  char32_t value = 0;
  const size_t length = vorlane::decode_utf8(p, end, &value);
  if (length == 0) {
    c.reset();
    return 1;
  }
  c = value;
  return length;
}

}  // namespace

size_t display_width(std::string_view text) {
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    std::optional<char32_t> c;
    at += next_char(text, at, c);
    width += c ? char_width(*c) : 1;
  }
  return width;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    std::optional<char32_t> c;
    const size_t length = next_char(text, at, c);
    // The C1 range matters as much as C0: U+009B alone can start an escape sequence on some
    // terminals.
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      out += ' ';
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string fit_to_width(std::string_view text, size_t width) {
  if (display_width(text) <= width) return std::string(text);
  // Text that takes no columns was returned above, so something must be cut here and not even the
  // ellipsis fits.
  if (width == 0) return "";
  // Room for the ellipsis in the last column.
  const size_t room = width - 1;
  size_t used = 0;
  size_t at = 0;
  // "abcdef" at width 4 leaves room for 3, giving "abc…". Three wide characters at width 4 keep
  // only the first (2 + 2 > 3), so the result takes 3 columns. Zero-width marks after the last
  // kept character add nothing to `used` and stay with it.
  while (at < text.size()) {
    std::optional<char32_t> c;
    const size_t length = next_char(text, at, c);
    const size_t w = c ? char_width(*c) : 1;
    if (used + w > room) break;
    used += w;
    at += length;
  }
  return std::string(text.substr(0, at)) + "\u2026";
}

std::optional<size_t> terminal_columns(int fd) {
  struct winsize size = {};
  // The call can succeed and still report 0 columns when the size is not known, which counts as no
  // answer.
  if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return size_t(size.ws_col);
}

std::optional<size_t> text_columns(int fd) {
  if (const std::optional<size_t> columns = terminal_columns(fd)) return columns;
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(columns, &end, 10);
  // The whole value must be a number: "80" passes, while "", "80x" and "0" do not. The upper bound
  // also refuses "-5", which strtoul wraps to a huge value, and numbers that overflow.
  if (end == columns || *end != '\0' || value == 0 || value > 100000) return std::nullopt;
  return size_t(value);
}

}  // namespace app
