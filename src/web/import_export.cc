#include "web/import_export.h"

#include <mutex>

#include "vorlane/core/log.h"

#include "common/logging.h"
#include "common/text.h"
#include "web/multipart.h"
#include "web/router.h"
#include "web/uploads.h"

namespace app {
namespace {

spdlog::logger& web_log() {
  return log("fennrake::web");
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_path_quote(char c) {
  return c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\r' || c == '\n';
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// One line of a path list, trimmed and not blank, as a plain path.
std::string line_to_path(std::string_view line) {
  std::string_view path = line;
  while (!path.empty() && is_path_quote(path.front()))
    path.remove_prefix(1);
  if (path.starts_with("file://")) path.remove_prefix(7);
  while (!path.empty() && is_path_quote(path.back()))
    path.remove_suffix(1);
  if (line.find("://") != std::string_view::npos) {
    std::string decoded = percent_decode(path);
    if (is_valid_utf8(decoded)) return decoded;
  }
  return std::string(path);
}

void answer_text(httplib::Response& res, const std::string& body) {
  res.status = 200;
  res.set_content(body, "text/plain");
}

Result<void> import_path_list(const WebState& state, const BodyReader& body,
                              httplib::Response& res) {
  std::string text;
  bool too_long = false;
  const bool read = body([&](std::string_view piece) {
    if (piece.size() > kMaxPathListBytes - text.size()) {
      too_long = true;
      return false;
    }
    text.append(piece);
    return true;
  });
  if (too_long) {
    web_log().warn("refused a path list over {} bytes", kMaxPathListBytes);
    res.status = 413;
    return {};
  }
  // A list cut short may end in half a path.
  if (!read) return Error("failed to read the path list");
  for (std::string& path : parse_path_list(text)) {
    web_log().trace("enqueuing {} for import", vorlane::quoted(path));
    state.queue->push(std::move(path), false);
  }
  answer_text(res, "k");
  return {};
}

Result<void> import_uploads(const WebState& state, std::string_view content_type,
                            const BodyReader& body, httplib::Response& res) {
  const std::optional<std::string> boundary = multipart_boundary(content_type);
  if (!boundary) return Error("multipart content type without a boundary");
  UploadWriter uploads(state.upload_dir, *state.queue);
  MultipartParser parser(
      *boundary, {.begin = [&](const PartHeaders& part) { return uploads.begin_part(part); },
                  .data = [&](std::string_view bytes) { return uploads.write(bytes); },
                  .end = [&] { return uploads.end_part(); }});
  const bool read = body([&](std::string_view piece) { return parser.feed(piece); });
  if (!parser.error().empty()) {
    web_log().warn("stopped reading an upload: {}", parser.error());
  } else if (!read || !parser.finished()) {
    web_log().warn("an upload ended before its closing boundary");
  }
  uploads.finish();
  answer_text(res, "k");
  return {};
}

}  // namespace

std::vector<std::string> parse_path_list(std::string_view body) {
  const std::string text = lossy_utf8(body);
  std::vector<std::string> paths;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = trim_spaces(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty()) paths.push_back(line_to_path(line));
  }
  return paths;
}

Result<void> handle_import(const WebState& state, std::optional<std::string_view> content_type,
                           const BodyReader& body, httplib::Response& res) {
  const std::optional<std::string> essence =
      content_type ? mime_essence(*content_type) : std::nullopt;
  if (!essence) return Error("no content type given");
  if (*essence == "text/plain") return import_path_list(state, body, res);
  if (*essence == "multipart/form-data") return import_uploads(state, *content_type, body, res);
  return Error("unsupported content type " + std::string(*content_type));
}

Result<void> handle_clear(const WebState& state, httplib::Response& res) {
  {
    std::scoped_lock lock(state.database->mu);
    APP_TRY_CTX(state.database->database.clear(), "failed to clear the database");
  }
  answer_text(res, "");
  return {};
}

Result<void> handle_clear_import_queue(const WebState& state, httplib::Response& res) {
  state.queue->clear();
  answer_text(res, "");
  return {};
}

}  // namespace app
