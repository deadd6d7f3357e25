/*
 * Turns a post into one line of plain text. The HTML is scanned once from left to right: tags are
 * dropped, character references decoded, and at each line end the text gathered so far is
 * returned, unless it is empty once its spaces are collapsed. The fields are joined before the
 * line is made printable, trimmed and cut to the width, so those steps cover the address and the
 * network as well as the text.
 */
#include "main/post_line.h"

#include <cctype>
#include <cstdint>
#include <ctime>

#include "db/schema.h"
#include "main/terminal_text.h"

namespace app {
namespace {

// Zero, surrogates and values past 0x10FFFF become U+FFFD, so that no NUL byte or invalid UTF-8 is
// appended. 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes the character reference at html[at] == '&' into `out`; returns the bytes it
// took, or 0 when it is no reference this knows (the '&' then stays as it is).
size_t decode_reference(std::string_view html, size_t at, std::string& out) {
  const size_t semicolon = html.find(';', at);
  // At most nine characters may stand between '&' and ';', which keeps a lone '&' from pairing
  // with a semicolon much further on.
  if (semicolon == std::string_view::npos || semicolon - at > 10) return 0;
  const std::string_view name = html.substr(at + 1, semicolon - at - 1);
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [entity, text] : kNamed) {
    if (name == entity) {
      out += text;
      return semicolon - at + 1;
    }
  }
  // Names not in the table, such as "eacute", end here and stay in the text as written.
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  uint32_t value = 0;
  for (const char d : digits) {
    // A letter counts as a digit only after "#x", so "&#12a;" gives -1 and is no reference.
    const int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(d))
                          ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                          : -1;
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + uint32_t(digit);
    if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never wraps
  }
  append_utf8(out, value);
  return semicolon - at + 1;
}

// Whether the tag text (between '<' and '>') ends a line: <br>, </p>, </div>, </li>.
bool breaks_line(std::string_view tag) {
  std::string name;
  for (const char c : tag) {
    if (c == ' ' || c == '>' || c == '\t' || c == '\n') break;
    // A slash ends the name unless it comes first: "br/" gives "br", while "/p" keeps its slash.
    // An opening "p" ends a line too, for paragraphs that were not closed.
    if (c == '/' && !name.empty()) break;
    name += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return name == "br" || name == "/p" || name == "/div" || name == "/li" || name == "p";
}

// Runs on decoded text, so a control character written as "&#27;" is caught as well.
std::string collapse_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    // Control characters too: they could move a terminal's cursor.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      // A run of space is only noted here and written when the next visible character comes, so
      // none is left at the start or the end.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string local_date_time(const vorlane::OwnedValue* value) {
  const vorlane::DateTime* time = value != nullptr ? value->as_date() : nullptr;
  if (time == nullptr) return "";
  const std::time_t secs = std::time_t(time->into_timestamp_secs());
  std::tm local = {};
  if (::localtime_r(&secs, &local) == nullptr) return "";
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, n);
}

// The value may be text or a numeric code; a code without a known name gives an empty string.
std::string network(const vorlane::OwnedValue* value) {
  if (value == nullptr) return "";
  if (const std::string* s = value->as_str()) return *s;
  if (const uint64_t* code = value->as_u64()) {
    if (const auto name = source_type_name(*code)) return std::string(*name);
  }
  return "";
}

std::string text_of(const vorlane::OwnedValue* value) {
  const std::string* s = value != nullptr ? value->as_str() : nullptr;
  return s != nullptr ? *s : std::string();
}

}  // namespace

std::string first_line_of_html(std::string_view html) {
  std::string line;
  for (size_t at = 0; at < html.size();) {
    const char c = html[at];
    if (c == '<') {
      const size_t close = html.find('>', at);
      // Without a closing '>' the rest of the text counts as the tag and the scan ends.
      const std::string_view tag = html.substr(
          at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
      at = close == std::string_view::npos ? html.size() : close + 1;
      if (breaks_line(tag)) {
        // Breaks before the first text are passed over: "<p><br>Hi</p>" meets two empty lines and
        // returns "Hi" at the closing tag.
        std::string done = collapse_space(line);
        if (!done.empty()) return done;
        line.clear();
      }
      continue;
    }
    if (c == '\n') {
      std::string done = collapse_space(line);
      if (!done.empty()) return done;
      line.clear();
      ++at;
      continue;
    }
    if (c == '&') {
      // On 0 nothing was added to `line`, and the '&' is copied below like any other character.
      if (const size_t taken = decode_reference(html, at, line); taken > 0) {
        at += taken;
        continue;
      }
    }
    line += c;
    ++at;
  }
  return collapse_space(line);
}

std::string post_text_line(const vorlane::VorlaneDocument& post, std::optional<size_t> width) {
  const FrSchema& fields = schema();
  std::string text = first_line_of_html(text_of(post.get_first(fields.body)));
  // Decided after the markup is gone, so a body of "<p></p>" falls back to the summary too.
  if (text.empty()) text = first_line_of_html(text_of(post.get_first(fields.summary)));
  std::string line = local_date_time(post.get_first(fields.time)) + "  " +
                     network(post.get_first(fields.source_type)) + "  " +
                     text_of(post.get_first(fields.url)) + "  " + text;
  line = printable(line);
  // A post without text ends in the two spaces of the last separator; they go before the width is
  // applied.
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return width ? fit_to_width(line, *width) : line;
}

}  // namespace app
