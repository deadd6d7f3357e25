#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "web/handlers.h"
#include "web/http_message.h"

// The routes that change or copy the whole database: queueing imports (a list of local
// paths, or uploaded archives), the export download, clearing the database and clearing
// the import queue.
namespace app {

// The longest path list a POST /import takes; a longer one is answered 413.
inline constexpr size_t kMaxPathListBytes = 16 << 20;

// The paths of a path list: one a line ("\n" or "\r\n"), each trimmed, blank lines
// skipped; quotes ('"', '\'', '`'), spaces and line ends removed at both ends, and a
// "file://" after the leading ones; a line that held "://" is percent-decoded when that
// gives UTF-8. So a quoted path or a file URL dropped in from a file manager becomes a
// plain path. Invalid UTF-8 in `body` is replaced; a line whose decoding would hold a NUL
// byte stays as written, and a NUL sent as it is becomes U+FFFD, so no path names
// another file than the line shows.
std::vector<std::string> parse_path_list(std::string_view body);

// POST /import. `content_type` is the request's "Content-Type". "text/plain": queues each
// path of the list (parse_path_list) with the remove flag off. "multipart/form-data":
// stores each "file" part in the state's upload folder as it arrives and queues it with the
// remove flag on (UploadWriter); a malformed or broken-off body ends the upload, and the
// parts complete by then stay queued. Answers 200 "text/plain" "k". Fails (500) without a
// MIME type, with another type ("unsupported content type ..."), or with a multipart type
// without a boundary. Takes no database lock.
Result<void> handle_import(const WebState& state, std::optional<std::string_view> content_type,
                           const BodyReader& body, HttpResponse& res);

// The export download's file name for the time `now`:
// "fennrake-archive-YYYY-MM-DD--HH-MM-SS.zip" in UTC.
std::string export_file_name(std::time_t now);

// GET /export: writes the export archive (export_database) into an anonymous temporary file
// from one committed state under the database's read lock, shared, then answers 200
// "application/zip" with its exact "Content-Length" and a "Content-Disposition" naming
// export_file_name(), sending the file in chunks of 8 MiB after the lock is released. Fails (500)
// with "could not open a temporary file: ..." or "error building archive" and its cause; a file
// that cannot be read while it is sent ends the answer short of its length (logged).
Result<void> handle_export(const WebState& state, HttpResponse& res);

// POST /clear: empties the database after a running import has ended, with every read
// held off meanwhile. 200 "text/plain", empty body.
Result<void> handle_clear(const WebState& state, HttpResponse& res);

// DELETE /import_queue: forgets every entry of the import queue (a running import goes
// on). 200 "text/plain", empty body.
Result<void> handle_clear_import_queue(const WebState& state, HttpResponse& res);

}  // namespace app
