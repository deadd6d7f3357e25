#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text for a terminal line: how many columns it takes, cutting it to a width, and keeping
// archive text from moving the cursor or changing colours.
namespace app {

// The columns `text` (UTF-8) takes on a terminal: two for each wide East Asian character
// and emoji, none for combining marks, one for everything else (a byte that is not UTF-8
// counts as one).
size_t display_width(std::string_view text);

// `text` with every control character (C0, DEL, C1) and every byte that is not UTF-8
// replaced by a space, so that printing it cannot move the cursor or send an escape
// sequence. Tabs become spaces too.
std::string printable(std::string_view text);

// The longest start of `text` that fits in `width` columns; when something was cut, the
// last column holds "…". Cuts only between whole characters. REQUIRES: `text` is
// printable().
std::string fit_to_width(std::string_view text, size_t width);

// The columns of the terminal on file descriptor `fd`; nothing when it is no terminal or
// does not say.
std::optional<size_t> terminal_columns(int fd);

// The width lines for people on `fd` are cut to: the terminal's columns, else the COLUMNS
// variable when it holds a number, else nothing (a pipe gets whole lines).
std::optional<size_t> text_columns(int fd);

}  // namespace app
