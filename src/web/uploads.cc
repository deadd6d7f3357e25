/*
 * Streams uploaded files to disk and hands the finished ones to the import queue. For each part
 * the parser calls begin_part(), then write() as data arrives, then end_part(); bytes gather in
 * buffer_ and flush() passes them to the descriptor. fd_ carries the state: while it is -1,
 * write() and end_part() return without doing anything, which is how a failed or foreign part is
 * skipped. A failure after the file is opened goes through drop_part(), which deletes the file and
 * sets fd_ back to -1.
 */
#include "web/uploads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "vorlane/core/log.h"

#include "common/logging.h"
#include "common/text.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Received bytes are written in pieces of this size: the framework hands over a few
// kilobytes at a time.
constexpr size_t kWriteBufferBytes = 1 << 20;
constexpr size_t kMaxExtensionBytes = 32;
// Numbered names tried before a random one.
constexpr uint64_t kMaxNumberedNames = 1000;

spdlog::logger& web_log() {
  return log("fennrake::web");
}

std::string random_uuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The length of the longest prefix of `text` of at most `max` bytes that ends on a
// character boundary. REQUIRES: `text` is UTF-8.
size_t utf8_prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // Bytes of the form 10xxxxxx continue a character, so step back to a start byte: for 61 C3 A9
  // and a max of 2, text[2] is A9, and the result is 1. text[n] is readable because text is longer
  // than max.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  return n;
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", double(bytes) / 1e6);
  return text;
}

// Paths of entries an importer may still open.
std::set<std::string> busy_paths(const ImportQueue& queue) {
  std::set<std::string> paths;
  for (const auto& entry : queue.entries()) {
    const ImportStatus status = entry->status();
    if (status.is_queued() || std::holds_alternative<ImportStatus::InProgress>(status.value)) {
      paths.insert(entry->path);
    }
  }
  return paths;
}

}  // namespace

std::string_view file_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  size_t from = dot;
  constexpr std::string_view kTar = ".tar";
  // The strict > keeps a name such as ".tar.gz" from being all extension: its last dot is at 4, so
  // the result is ".gz", while "a.tar.gz" has it at 5 and gives ".tar.gz".
  if (dot > kTar.size() && iequals(name.substr(dot - kTar.size(), kTar.size()), kTar)) {
    from = dot - kTar.size();
  }
  const std::string_view extension = name.substr(from);
  if (extension.size() > kMaxExtensionBytes) return {};
  return extension;
}

std::string numbered_file_name(std::string_view name, uint64_t n) {
  const std::string_view extension = file_extension(name);
  std::string out(name.substr(0, name.size() - extension.size()));
  out += "-" + std::to_string(n);
  out += extension;
  return out;
}

std::string upload_file_name(const std::optional<std::string>& sent) {
  std::string name = lossy_utf8(sent.value_or(""));
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  // Checked after the path is cut, so that "a/.." is caught as ".." and "a/" as an empty name.
  if (name.empty() || name == "." || name == "..") return random_uuid();
  if (name.size() > kMaxUploadNameBytes) {
    const std::string extension(file_extension(name));
    // The extension has at most 32 bytes, so the subtraction leaves at least 168 for the stem; the
    // result may fall a few bytes short of 200 when a character straddles the cut.
    const size_t keep = utf8_prefix(name, kMaxUploadNameBytes - extension.size());
    name = name.substr(0, keep) + extension;
  }
  return name;
}

UploadWriter::UploadWriter(fs::path folder, ImportQueue& queue)
    : folder_(std::move(folder)), queue_(queue) {}

UploadWriter::~UploadWriter() {
  if (fd_ >= 0) drop_part("the upload was abandoned");
}

int UploadWriter::create_file(const std::string& name) {
  const std::set<std::string> busy = busy_paths(queue_);
  for (uint64_t n = 0;; ++n) {
    const std::string candidate = n == 0 ? name
                                  : n < kMaxNumberedNames
                                      ? numbered_file_name(name, n)
                                      : numbered_file_name(name, 0) + "-" + random_uuid();
    const std::string path = (folder_ / candidate).string();
    if (busy.contains(path) && n < kMaxNumberedNames) continue;
    // Exclusive: an upload never overwrites a file, not even one another upload is writing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      path_ = path;
      return fd;
    }
    // Only a taken name is worth another try; any other errno, such as a full disk or a missing
    // folder, ends the search at once.
    if (errno != EEXIST || n > kMaxNumberedNames) {
      web_log().error("failed to create file {}: {}", vorlane::quoted(path), std::strerror(errno));
      return -1;
    }
  }
}

bool UploadWriter::begin_part(const PartHeaders& part) {
  if (fd_ >= 0) drop_part("a new part began");  // the parser ends parts first; kept safe
  if (part.name != "file") return true;
  std::error_code ec;
  // A failure here is only logged: if the folder is really unusable, create_file() returns -1 and
  // the part is skipped.
  fs::create_directories(folder_, ec);
  if (ec) {
    web_log().warn("failed to create directory {}: {}", vorlane::quoted(folder_.string()),
                   ec.message());
  }
  fd_ = create_file(upload_file_name(part.filename));
  size_ = 0;
  buffer_.clear();
  return true;
}

bool UploadWriter::write(std::string_view bytes) {
  if (fd_ < 0) return true;
  // size_ never exceeds kMaxUploadBytes, so this form of the check cannot wrap around.
  if (bytes.size() > kMaxUploadBytes - size_) {
    drop_part("the file exceeds the limit of " + std::to_string(kMaxUploadBytes) + " bytes");
    return true;
  }
  size_ += bytes.size();
  buffer_.append(bytes);
  // The result can be ignored: a failed flush() has already dropped the part.
  if (buffer_.size() >= kWriteBufferBytes) flush();
  return true;
}

bool UploadWriter::flush() {
  size_t at = 0;
  while (at < buffer_.size()) {
    // write() may take fewer bytes than offered, so `at` advances by what it accepted.
    const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      drop_part(std::strerror(errno));
      return false;
    }
    at += size_t(n);
  }
  buffer_.clear();
  return true;
}

bool UploadWriter::end_part() {
  if (fd_ < 0) return true;
  if (!flush()) return true;
  const int fd = fd_;
  // Cleared before close(), so that drop_part() does not close the same descriptor number a second
  // time if close() reports an error.
  fd_ = -1;
  if (::close(fd) != 0) {
    drop_part(std::strerror(errno));
    return true;
  }
  web_log().info("uploaded {}MB to {}", megabytes(size_), vorlane::quoted(path_));
  web_log().trace("enqueuing {} for import", vorlane::quoted(path_));
  // Pushed only after a successful close, when every received byte has been handed to the file.
  queue_.push(path_, true);
  queued_.push_back(path_);
  return true;
}

void UploadWriter::finish() {
  if (fd_ >= 0) drop_part("the upload ended before the file did");
}

void UploadWriter::drop_part(const std::string& reason) {
  if (size_ > 0) {
    web_log().error("failed to save the full file {}: {}", vorlane::quoted(path_), reason);
  } else {
    web_log().error("failed to save the file {}: {}", vorlane::quoted(path_), reason);
  }
  close_file();
  // Nothing can import a partial archive, and uploads run to many gigabytes.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    web_log().warn("couldn't remove partial upload {}: {}", vorlane::quoted(path_),
                   std::strerror(errno));
  }
  buffer_.clear();
}

void UploadWriter::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace app
