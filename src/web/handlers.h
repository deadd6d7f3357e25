#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "common/error.h"
#include "web/http_message.h"
#include "web/router.h"

// The handlers of the web routes. Each fills in the answer's status, type, headers and
// body; an error return is a failure the server answers with 500 and an empty body.
// Handlers read the database under its read lock, shared, for each database call and take
// no other lock across it: reads run side by side and beside an import.
namespace app {

// What every handler works on: clones of the application's three shared handles.
using WebState = State;

// The query string of POST /search.
struct SearchQSE {
  std::string q;                     // the query text; "" matches every post
  std::optional<uint32_t> offset;    // results to skip (0)
  std::optional<uint32_t> max;       // page size; 0 or absent means 100
  std::optional<std::string> sort;   // "time_asc", "media", "media_asc"; else newest first
  std::optional<std::string> scope;  // which records (db Scope); absent means the posts
  bool marks = false;                // "marks=1": add what the query matched in each post

  // Fails (the server answers 400) on a missing "q", a key given twice, or an offset or
  // max that is not an unsigned 32-bit number. Other keys are ignored.
  static Result<SearchQSE> from_query(const QueryParams& params);
};

// The query string of POST /count.
struct CountQSE {
  std::string q;
  std::optional<std::string> scope;  // as in SearchQSE
  static Result<CountQSE> from_query(const QueryParams& params);
};

// The query string of GET /attachment/...
struct AttachmentQSE {
  std::optional<std::string> media_type;  // the answer's content type, when it is valid
  static Result<AttachmentQSE> from_query(const QueryParams& params);
};

// The path of GET /attachment/:source_type/*.
struct AttachmentPath {
  std::string source_type;
  std::vector<std::string> rest;  // the segments after the source type, decoded

  // Fails (400) when a segment is not UTF-8 once decoded.
  static Result<AttachmentPath> from_captures(const PathCaptures& captures);
};

// The policy sent with the page: only the server's own scripts (and the page's inline
// ones, by hash), styles, fonts, images and media; no frames, forms or requests elsewhere.
std::string page_content_security_policy();

// GET / and /index.html: the embedded page with "{{VERSION}}" and "{{CHANGELOG}}"
// replaced, as text/html with its Content-Security-Policy.
Result<void> handle_index_page(HttpResponse& res);
// GET of any other path: the embedded file named by the request path without a leading
// "/static/" and "/"; 404 with an empty body for a name not in the table. A file carries a
// strong "ETag" of its content and "Cache-Control: no-cache": browsers keep it (and the
// code they compiled from it) but ask each time, so a new program's files are never
// missed. `if_none_match` is the request's If-None-Match; when it names the file's tag (or
// is "*"), the answer is 304 without a body.
Result<void> handle_static_file(std::string_view request_path,
                                std::optional<std::string_view> if_none_match, HttpResponse& res);
// POST /search: one page of posts, or the error object; always 200.
Result<void> handle_search(const WebState& state, const SearchQSE& qse, HttpResponse& res);
// POST /count: matching posts per day, or the error object; always 200.
Result<void> handle_count(const WebState& state, const CountQSE& qse, HttpResponse& res);
// GET /status: the status record. Never waits for the database lock.
Result<void> handle_status(const WebState& state, HttpResponse& res);
// GET /attachment/...: the stored file as `media_type` (when it is a valid MIME type) or
// by its name's extension, or 404 with an empty body when it cannot be read.
Result<void> handle_attachment(const WebState& state, const AttachmentPath& path,
                               const AttachmentQSE& qse, HttpResponse& res);

// True for "type/subtype" with optional "; name=value" parameters, each part an HTTP token
// (a parameter value may also be a quoted string).
bool is_mime_type(std::string_view text);

}  // namespace app
