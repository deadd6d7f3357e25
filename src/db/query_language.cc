#include "db/query_language.h"

#include <array>
#include <utility>

#include "db/schema.h"

namespace app {
namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Quotes every leftmost-longest match of ([a-z0-9]+://[^ ]+), left to right, without
// overlap. A match starts at the first scheme character of a run that reaches "://" and
// has at least one character that is not a space after it.
std::string quote_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!is_scheme_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t run_end = i;
    while (run_end < n && is_scheme_char(text[run_end]))
      ++run_end;
    const bool has_sep = text.substr(run_end, 3) == "://";
    const bool has_rest = run_end + 3 < n && text[run_end + 3] != ' ';
    if (!has_sep || !has_rest) {
      // No match starts anywhere in this run: a later start in the run would reach the
      // same "://" check and fail the same way.
      out.append(text.substr(i, run_end - i));
      i = run_end;
      continue;
    }
    size_t end = run_end + 3;
    while (end < n && text[end] != ' ')
      ++end;
    out.push_back('"');
    out.append(text.substr(i, end - i));
    out.push_back('"');
    i = end;
  }
  return out;
}

}  // namespace

std::string rewrite_query_text(std::string_view text) {
  std::string out(text);
  const std::array<std::pair<std::string_view, std::string>, 4> symbols = {{
      {"source_type:mastodon", "source_type:" + std::to_string(kSourceTypeMastodon)},
      {"source_type:twitter", "source_type:" + std::to_string(kSourceTypeTwitter)},
      {"item_type:post", "item_type:" + std::to_string(kItemTypePost)},
      {"item_type:boost", "item_type:" + std::to_string(kItemTypeBoost)},
  }};
  for (const auto& [from, to] : symbols)
    replace_all(out, from, to);
  out = quote_addresses(out);
  if (out.starts_with("-") || out.starts_with("NOT ")) out.insert(0, "* AND ");
  return out;
}

}  // namespace app
