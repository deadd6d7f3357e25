/*
 * Turns web requests into answers in two steps: from_query and from_captures parse the input and
 * refuse what is malformed, then the handlers fill in the response from the embedded files or the
 * database. Search and count report their problems as a JSON error object with status 200, while a
 * missing file or attachment gives a 404. Search, count and attachment reads take the shared
 * database lock inside a small lambda, so it is released before the body is built. The token
 * helpers serve is_mime_type, which decides whether a requested media type is used.
 */
#include "web/handlers.h"

#include <shared_mutex>
#include <span>

#include "vorlane/core/log.h"

#include "app/app_status.h"
#include "common/hex.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/date_words.h"
#include "db/matched_words.h"
#include "web/json_response.h"
#include "web/static_files.h"

namespace app {
namespace {

constexpr const char* kJsonType = "text/javascript";
constexpr uint32_t kDefaultPageSize = 100;

spdlog::logger& web_log() {
  return log("fennrake::web");
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. REQUIRES: `from` is not empty, or it would match at every position and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Consumes a token at the front of `text`; false when there is none.
bool take_token(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && is_token_char(text[n]))
    ++n;
  text.remove_prefix(n);
  return n > 0;
}

// Consumes a quoted string at the front of `text`, both quotes included; on failure `text` is left
// as it was.
bool take_quoted_string(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size() || text[i + 1] == '\r' || text[i + 1] == '\n') return false;
      ++i;
    } else if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    } else if (c < 0x20 && c != '\t') {
      return false;
    }
  }
  return false;
}

void skip_spaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
}

// A file's tag: the first half of its SHA-256 in hex, quoted. The table's hashes change
// with the bytes, so a tag never outlives the content it names.
std::string entity_tag(std::span<const uint8_t, 32> hash) {
  // 16 of the 32 bytes give 32 hex digits. The quotes are part of the tag, and names_entity_tag
  // compares them too.
  return "\"" + hex_lower(hash.first<16>()) + "\"";
}

// Whether an If-None-Match value ("*", or tags separated by commas, weak ones marked
// "W/") names `tag`. The comparison is the weak one the header calls for; anything
// malformed simply matches nothing, and the whole file is sent.
bool names_entity_tag(std::string_view header, std::string_view tag) {
  for (;;) {
    skip_spaces(header);
    if (header.empty()) return false;
    // Splitting at each comma is enough because the tags made by entity_tag hold only hex digits
    // and quotes. For the header W/"ab", "cd" and the tag "cd", the first item is reduced to "ab"
    // and fails, and the second matches. An empty item between two commas matches nothing and is
    // passed over.
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == tag) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

void set_json(HttpResponse& res, const std::string& json) {
  res.status = 200;
  res.set_content(json, kJsonType);
}

// The scope a request names, the posts when it names none.
Result<Scope> request_scope(const std::optional<std::string>& name) {
  if (!name) return Scope::kPosts;
  const std::optional<Scope> scope = scope_from_str(*name);
  if (!scope) {
    return Error("unknown scope " + vorlane::quoted(*name) +
                 ": use posts, likes, bookmarks, messages or all");
  }
  return *scope;
}

}  // namespace

Result<SearchQSE> SearchQSE::from_query(const QueryParams& params) {
  const QueryReader reader(params);
  SearchQSE qse;
  APP_TRY_ASSIGN(qse.q, reader.required_text("q"));
  APP_TRY_ASSIGN(qse.offset, reader.optional_u32("offset"));
  APP_TRY_ASSIGN(qse.max, reader.optional_u32("max"));
  APP_TRY_ASSIGN(qse.sort, reader.optional_text("sort"));
  APP_TRY_ASSIGN(const std::optional<std::string> marks, reader.optional_text("marks"));
  // Anything but exactly "1", including an absent key, leaves the marks off.
  qse.marks = marks == "1";
  APP_TRY_ASSIGN(qse.scope, reader.optional_text("scope"));
  return qse;
}

Result<CountQSE> CountQSE::from_query(const QueryParams& params) {
  CountQSE qse;
  const QueryReader reader(params);
  APP_TRY_ASSIGN(qse.q, reader.required_text("q"));
  APP_TRY_ASSIGN(qse.scope, reader.optional_text("scope"));
  return qse;
}

Result<AttachmentQSE> AttachmentQSE::from_query(const QueryParams& params) {
  AttachmentQSE qse;
  APP_TRY_ASSIGN(qse.media_type, QueryReader(params).optional_text("media_type"));
  return qse;
}

Result<AttachmentPath> AttachmentPath::from_captures(const PathCaptures& captures) {
  AttachmentPath path;
  const std::optional<std::string_view> source_type = captures.get("source_type");
  // A path that stops at the source type names no attachment.
  if (!source_type || captures.rest.empty()) return Error("attachment path has no file name");
  path.source_type = std::string(*source_type);
  path.rest = captures.rest;
  if (!is_valid_utf8(path.source_type)) return Error("attachment path is not UTF-8");
  for (const std::string& segment : path.rest) {
    if (!is_valid_utf8(segment)) return Error("attachment path is not UTF-8");
  }
  return path;
}

// Works on its own copy of the view, cutting each part off the front as it is recognised. No
// accepted text contains CR or LF, so a requested type cannot break the header line it is put in.
bool is_mime_type(std::string_view text) {
  if (!take_token(text) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  // Each turn takes one parameter. "text/html; charset=utf-8" uses one turn and ends on the empty
  // rest, while "text/html;" fails because no name follows the semicolon. Spaces are allowed
  // around the semicolon but not around "=".
  for (;;) {
    skip_spaces(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_spaces(text);
    if (!take_token(text) || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!take_token(text) && !take_quoted_string(text)) return false;
  }
}

std::string page_content_security_policy() {
  std::string script_src = "script-src 'self'";
  if (!index_script_hashes().empty()) {
    script_src += " ";
    script_src += index_script_hashes();
  }
  // form-action, base-uri and frame-ancestors do not fall back to default-src, so each must be
  // named here to have an effect.
  return "default-src 'none'; " + script_src +
         "; style-src 'self'; img-src 'self'; media-src 'self'; font-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

Result<void> handle_index_page(HttpResponse& res) {
  const std::optional<StaticFile> page = StaticFiles::get("index.html");
  if (!page) return Error("index.html is not embedded");
  std::string html(reinterpret_cast<const char*>(page->data.data()), page->data.size());
  // The version goes in before the changelog, so a changelog that mentions "{{VERSION}}" is shown
  // as written.
  replace_all(html, "{{VERSION}}", kAppVersion);
  if (html.find("{{CHANGELOG}}") != std::string::npos) {
    replace_all(html, "{{CHANGELOG}}", changelog());
  }
  res.status = 200;
  res.set_header("Content-Security-Policy", page_content_security_policy());
  res.set_content(html, "text/html");
  return {};
}

Result<void> handle_static_file(std::string_view request_path,
                                std::optional<std::string_view> if_none_match, HttpResponse& res) {
  std::string_view name = request_path;
  // "/static/" is 8 characters: "/static/app.js" becomes "app.js", and "/app.js" gives the same
  // name through the next line.
  if (name.starts_with("/static/")) name.remove_prefix(8);
  if (name.starts_with("/")) name.remove_prefix(1);
  web_log().debug("serving static file {}", name);
  const std::optional<StaticFile> file = StaticFiles::get(name);
  if (!file) {
    res.status = 404;
    return {};
  }
  const std::string tag = entity_tag(file->hash);
  // Both headers are set before the tag is compared, so that the 304 carries them as well as the
  // 200.
  res.set_header("ETag", tag);
  res.set_header("Cache-Control", "no-cache");
  if (if_none_match && names_entity_tag(*if_none_match, tag)) {
    res.status = 304;
    return {};
  }
  res.status = 200;
  res.set_content(std::string(reinterpret_cast<const char*>(file->data.data()), file->data.size()),
                  guess_mime(name));
  return {};
}

Result<void> handle_search(const WebState& state, const SearchQSE& qse, HttpResponse& res) {
  SearchPage page;
  page.query = qse.q;
  // An explicit max of 0 would ask for an empty page, so it gets the default like an absent one.
  page.page_size = qse.max.value_or(0) != 0 ? *qse.max : kDefaultPageSize;
  page.offset = qse.offset.value_or(0);
  page.sort = Sort::from_str(qse.sort.value_or(""));
  const Result<Scope> scope = request_scope(qse.scope);
  if (!scope.ok()) {
    set_json(res, error_json(scope.error().message()));
    return {};
  }
  // With no scope in the request the search still runs on the posts, but page.scope keeps its
  // initial value.
  if (qse.scope) page.scope = *scope;
  // Declared outside the lambda, which returns only the search result; stays empty unless marks
  // were asked for.
  std::optional<std::vector<std::vector<std::string>>> marks;
  Result<SearchResult> found = [&]() -> Result<SearchResult> {
    // One lock spans the search and the marks, so no writer can change the database between the
    // two.
    std::shared_lock reading(state.database->mu);
    const Database& db = state.database->database;
    APP_TRY_ASSIGN(SearchResult result,
                   db.search(qse.q, page.offset, page.page_size, page.sort, *scope));
    if (qse.marks) {
      // A failure here leaves the lambda as well, so the answer is then the error object and not
      // results without marks.
      APP_TRY_ASSIGN(marks, matched_words(db.index(), qse.q, result.posts, utc_today()));
    }
    return result;
  }();
  set_json(res, found.ok() ? search_json(page, *found, marks ? &*marks : nullptr)
                           : error_json(found.error().message()));
  return {};
}

Result<void> handle_count(const WebState& state, const CountQSE& qse, HttpResponse& res) {
  // Checked before the lock is taken, so an unknown scope never waits for the database.
  const Result<Scope> scope = request_scope(qse.scope);
  if (!scope.ok()) {
    set_json(res, error_json(scope.error().message()));
    return {};
  }
  Result<std::vector<DayCount>> counts = [&] {
    std::shared_lock reading(state.database->mu);
    return state.database->database.query_counts(qse.q, *scope);
  }();
  set_json(res, counts.ok() ? day_counts_json(*counts) : error_json(counts.error().message()));
  return {};
}

Result<void> handle_status(const WebState& state, HttpResponse& res) {
  set_json(res, status_json(AppStatus::make(state)));
  return {};
}

Result<void> handle_attachment(const WebState& state, const AttachmentPath& path,
                               const AttachmentQSE& qse, HttpResponse& res) {
  std::string name;
  // Rebuilds the name from the decoded segments: "2020" and "a.jpg" become "2020/a.jpg".
  for (const std::string& segment : path.rest) {
    if (!name.empty()) name += '/';
    name += segment;
  }
  Result<vorlane::Bytes> bytes = [&] {
    std::shared_lock reading(state.database->mu);
    web_log().debug("fetching tree {} key {}", path.source_type, name);
    return state.database->database.get_attachment(path.source_type, name);
  }();
  // Whatever the failure, the client sees only the 404; the reason goes to the debug log.
  if (!bytes.ok()) {
    web_log().debug("no attachment {} {}: {}", path.source_type, vorlane::quoted(name),
                    bytes.error().message());
    res.status = 404;
    return {};
  }
  res.status = 200;
  // The type may come from any page's link: an attachment must never run as a page of
  // this origin, whatever type the link asks for.
  res.set_header("Content-Security-Policy", "sandbox");
  // An invalid type is not an error: "text" has no subtype, so the type is guessed from the name
  // instead.
  const std::string type = qse.media_type && is_mime_type(*qse.media_type)
                               ? *qse.media_type
                               : std::string(guess_mime(name));
  res.set_content(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), type);
  return {};
}

}  // namespace app
