#pragma once

#include <cstddef>
#include <string_view>

// Character classes of the query grammar. Every special character is ASCII, so the classes
// test single bytes; only white space needs UTF-8 decoding.
namespace vorlane::detail {

// Separators between grammar elements: space, tab, carriage return, line feed.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The characters that a field name must escape with "\": + ^ ` : { } " [ ] ( ) ! \ * space.
constexpr bool is_field_name_special(char c) {
  return std::string_view("+^`:{}\"[]()!\\* ").find(c) != std::string_view::npos;
}

// Characters that end a word: " ( ) : [ ] ^ { }. A word may not start with these, nor with
// "-" or "`".
constexpr bool is_word_stop(char c) {
  return std::string_view("\"():[]^{}").find(c) != std::string_view::npos;
}
constexpr bool is_word_start_stop(char c) {
  return is_word_stop(c) || c == '-' || c == '`';
}

// The same for range bounds, which may hold ":" and "^" (dates, decimals).
constexpr bool is_bound_stop(char c) {
  return std::string_view("\"()[]{}").find(c) != std::string_view::npos;
}
constexpr bool is_bound_start_stop(char c) {
  return is_bound_stop(c) || c == '`';
}

// The character that starts at `pos` (REQUIRES: pos < text.size()): its length in bytes and
// whether it is Unicode white space. A byte that does not start a well-formed UTF-8
// sequence is a character of its own, and not white space.
struct CharAt {
  size_t length;
  bool white_space;
};
CharAt char_at(std::string_view text, size_t pos);

}  // namespace vorlane::detail
