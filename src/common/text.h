#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/core/utf8.h"

// Text helpers for what archives hold: bytes that should be UTF-8, numbers as digits,
// entry paths.
namespace app {

using vorlane::debug_quoted;
using vorlane::is_valid_utf8;

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A decimal unsigned 64-bit number, digits only; nothing on overflow or any other byte.
std::optional<uint64_t> parse_u64(std::string_view text);
// The components of an archive path: separators ('/') collapse, "." is dropped except at
// the start, a leading '/' is a component of its own. "a//b/" gives {"a", "b"}.
std::vector<std::string_view> path_components(std::string_view path);
// Words joined by one space.
std::string join_words(const std::vector<std::string>& words);

}  // namespace app
