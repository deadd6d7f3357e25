#include "web/import_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorlane/core/log.h"

#include "app/export.h"
#include "common/logging.h"
#include "common/text.h"
#include "web/multipart.h"
#include "web/router.h"
#include "web/uploads.h"

namespace app {
namespace {

// The export is sent in chunks of this size.
constexpr size_t kExportChunkBytes = 8 << 20;

spdlog::logger& web_log() {
  return log("fennrake::web");
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", double(bytes) / 1e6);
  return text;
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
  // A NUL would end the name where the system reads it, so "a%00.zip" would open "a".
  if (line.find("://") != std::string_view::npos) {
    std::string decoded = percent_decode(path);
    if (is_valid_utf8(decoded) && decoded.find('\0') == std::string::npos) return decoded;
  }
  std::string plain;
  for (const char c : path) {
    if (c == '\0') {
      plain += "\xEF\xBF\xBD";
    } else {
      plain += c;
    }
  }
  return plain;
}

void answer_text(HttpResponse& res, const std::string& body) {
  res.status = 200;
  res.set_content(body, "text/plain");
}

Result<void> import_path_list(const WebState& state, const BodyReader& body, HttpResponse& res) {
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
                            const BodyReader& body, HttpResponse& res) {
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

// Holds the export's temporary file while the answer streams it; closing it frees it.
class ExportFile {
 public:
  explicit ExportFile(int fd) : fd_(fd), buffer_(kExportChunkBytes) {}
  ~ExportFile() { ::close(fd_); }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // Sends the next chunk from `offset` on, at most `remaining` bytes; false (logged) when
  // the file cannot be read, which ends the answer short of its length.
  bool send(uint64_t offset, uint64_t remaining, const HttpResponse::ChunkWriter& write) {
    const size_t want = size_t(std::min<uint64_t>(remaining, buffer_.size()));
    ssize_t n;
    do {
      n = ::pread(fd_, buffer_.data(), want, off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      web_log().debug("file read error: {}", std::strerror(errno));
      return false;
    }
    if (n == 0) {
      web_log().debug("file read found EOF before expected length");
      return false;
    }
    return write(buffer_.data(), size_t(n));
  }

 private:
  const int fd_;
  std::vector<char> buffer_;
};

// An anonymous file in the temporary folder, gone once closed; -1 and errno when none can
// be made.
int open_anonymous_file() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // A file system without anonymous files: tmpfile() unlinks its file at once.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return -1;
  const int dup = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
  std::fclose(file);
  return dup;
}

}  // namespace

std::string export_file_name(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "fennrake-archive-%Y-%m-%d--%H-%M-%S.zip", &utc);
  return text;
}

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
                           const BodyReader& body, HttpResponse& res) {
  const std::optional<std::string> essence =
      content_type ? mime_essence(*content_type) : std::nullopt;
  if (!essence) return Error("no content type given");
  if (*essence == "text/plain") return import_path_list(state, body, res);
  if (*essence == "multipart/form-data") return import_uploads(state, *content_type, body, res);
  return Error("unsupported content type " + std::string(*content_type));
}

Result<void> handle_export(const WebState& state, HttpResponse& res) {
  web_log().trace("preparing export archive...");
  const int fd = open_anonymous_file();
  if (fd < 0) return Error(std::string("could not open a temporary file: ") + std::strerror(errno));
  const auto file = std::make_shared<ExportFile>(fd);
  {
    // The export reads one committed state while an import may go on writing the next.
    std::shared_lock reading(state.database->mu);
    APP_TRY_CTX(export_database(state.database->database, fd_sink(fd, "(export temporary file)")),
                "error building archive");
  }
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    web_log().warn("failed to seek back to export archive start: {}", std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return Error(std::string("failed to read the export's size: ") + std::strerror(errno));
  }
  const uint64_t size = uint64_t(st.st_size);
  web_log().debug("export tmp file ready ({} MB)", megabytes(size));
  res.status = 200;
  res.set_header("Content-Disposition",
                 "attachment; filename=\"" + export_file_name(std::time(nullptr)) + "\"");
  // Sent after the database lock is gone, chunk by chunk from the file.
  res.set_content_provider(
      size, "application/zip",
      [file](uint64_t offset, uint64_t length, const HttpResponse::ChunkWriter& write) {
        return file->send(offset, length, write);
      });
  return {};
}

Result<void> handle_clear(const WebState& state, HttpResponse& res) {
  {
    // Clearing deletes the files of the running import and of every reader: it waits for
    // the import to end and for the reads under way, and holds off new ones meanwhile.
    std::scoped_lock writing(state.database->write_mu);
    std::unique_lock excluding(state.database->mu);
    APP_TRY_CTX(state.database->database.clear(), "failed to clear the database");
  }
  answer_text(res, "");
  return {};
}

Result<void> handle_clear_import_queue(const WebState& state, HttpResponse& res) {
  state.queue->clear();
  answer_text(res, "");
  return {};
}

}  // namespace app
