/*
 * Streams the database into one zip: first the records of each source type into its jsonlines
 * entry, then the media files those records name. The names export_type gathers while the lines
 * are written are the work list of export_attachments, so the records have to go first. The
 * helpers share one ZipWriter with a single open entry, so each entry is written to its end before
 * the next starts. A zip failure ends the export, while an attachment that cannot be opened is
 * skipped.
 */
#include "app/export.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "db/schema.h"

namespace app {
namespace {

spdlog::logger& logger() {
  return log("fennrake::app::export");
}

constexpr std::string_view kRoot = "fennrake-export/";
constexpr size_t kBufferSize = 1 << 16;

// The open zip entry of a jsonlines file, fed by Database::inspect one line at a time.
// Lines are gathered into larger writes for the compressor.
class LineEntry : public vorlane::Write {
 public:
  explicit LineEntry(ZipWriter& zip) : zip_(zip) { buffer_.reserve(kBufferSize); }

  vorlane::Result<void> write(vorlane::ByteSpan data) override {
    // Flushing first keeps the buffer within its reserved size and the bytes in order: with 60000
    // bytes held, a write of 6000 would make 66000, over 65536, so the 60000 go out and the 6000
    // start the next batch.
    if (buffer_.size() + data.size() > kBufferSize) {
      if (vorlane::Result<void> flushed = flush(); !flushed.ok()) return flushed;
    }
    // The buffer is empty whenever this is reached with so large a write, so passing it straight
    // on cannot overtake earlier bytes.
    if (data.size() >= kBufferSize) return forward(data);
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return {};
  }
  vorlane::Result<void> flush() override {
    vorlane::Result<void> written = forward(buffer_);
    buffer_.clear();
    return written;
  }

  // The zip writer's own error behind the last failure, for the caller to report whole.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  // The Write interface takes a vorlane error, which is given only the text here; the original
  // Error is kept in failure_ for export_type.
  vorlane::Result<void> forward(vorlane::ByteSpan data) {
    Result<void> written = zip_.write(data);
    if (written.ok()) return {};
    failure_ = written.error();
    return vorlane::Error::io(written.error().to_string());
  }

  ZipWriter& zip_;
  vorlane::Bytes buffer_;
  std::optional<Error> failure_;
};

// Writes the records of source type `code` into the file entry `name` and returns the
// attachment names they give.
Result<std::vector<std::string>> export_type(ZipWriter& zip, const Database& database,
                                             std::string_view name, uint64_t code) {
  logger().debug("starting {}", name);
  APP_TRY(zip.start_file(std::string(kRoot) + std::string(name), ZipCompression::kDeflate));
  LineEntry entry(zip);
  std::vector<std::string> names;
  Result<void> walked = database.inspect(code, entry, names);
  // The last partial buffer is still in memory after the walk and has to go out before another
  // entry is started.
  if (walked.ok()) walked = with_context(entry.flush(), "failed to write post");
  if (!walked.ok()) {
    if (entry.failure()) return entry.failure()->context("failed to write " + std::string(name));
    return std::move(walked).error();
  }
  return names;
}

// Whether `name` can be a zip entry below the attachments folder without reaching out of it
// when the archive is unpacked.
bool is_safe_entry_name(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    // Without a further slash, find gives npos and min turns it into the end of the name. "a/../b"
    // is refused at its second part, and "a/" at the empty part after the slash.
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

Result<void> copy_attachment(ZipWriter& zip, const std::string& entry_name, AttachmentFile file) {
  // The size is declared before any data, so the loop below must deliver exactly that many bytes;
  // a short read is therefore an error. A 2.5 MiB file goes out as 1, 1 and 0.5 MiB, and an empty
  // one skips the loop.
  APP_TRY(zip.start_file(entry_name, ZipCompression::kStore, file.size));
  std::vector<char> buffer(std::min<uint64_t>(file.size, 1 << 20));
  for (uint64_t left = file.size; left > 0;) {
    const size_t want = size_t(std::min<uint64_t>(left, buffer.size()));
    file.in.read(buffer.data(), std::streamsize(want));
    if (size_t(file.in.gcount()) != want) {
      return Error("failed to read attachment " + entry_name + ": it ended early or failed");
    }
    APP_TRY(zip.write(vorlane::as_bytes(std::string_view(buffer.data(), want))));
    left -= want;
  }
  return {};
}

Result<void> export_attachments(ZipWriter& zip, const Database& database, std::string_view source,
                                const std::vector<std::string>& names) {
  const std::string folder = std::string(kRoot) + "attachments/" + std::string(source) + "/";
  APP_TRY(zip.add_directory(folder));
  logger().trace("exporting {} attachments for {}", names.size(), source);
  // Zip entry names must be unique, and the variants of one video share a file name.
  std::unordered_set<std::string_view> written;
  for (const std::string& name : names) {
    // The set holds views into the strings of `names`, which must stay unchanged during the loop.
    if (!written.insert(name).second) continue;
    const std::string entry_name = folder + name;
    logger().trace("archiving {}", entry_name);
    if (!is_safe_entry_name(name)) {
      logger().warn("failed to get attachment {}: not a safe zip entry name", name);
      continue;
    }
    Result<AttachmentFile> file = database.open_attachment(source, name);
    if (!file.ok()) {
      logger().warn("failed to get attachment {}: {}", name, file.error().to_string());
      continue;
    }
    // Unlike a failed open, a failure here ends the export, because the entry may already be
    // partly written.
    APP_TRY(copy_attachment(zip, entry_name, std::move(file).value()));
  }
  return {};
}

}  // namespace

Result<void> export_database(const Database& database, ZipSink sink, ZipOptions options) {
  APP_TRY_ASSIGN(ZipWriter zip, ZipWriter::open(std::move(sink), options));
  APP_TRY(zip.add_directory(kRoot));
  std::map<std::string_view, std::vector<std::string>> names;
  APP_TRY_ASSIGN(names[kSourceMastodon],
                 export_type(zip, database, "activitypub.jsonlines", kSourceTypeMastodon));
  APP_TRY_ASSIGN(names[kSourceTwitter],
                 export_type(zip, database, "twitter.jsonlines", kSourceTypeTwitter));
  APP_TRY(zip.add_directory(std::string(kRoot) + "attachments/"));
  logger().debug("archiving attachments");
  for (const auto& [source, list] : names) {
    APP_TRY(export_attachments(zip, database, source, list));
  }
  // The early returns above skip this, so the dropped writer leaves the archive without its
  // central directory.
  return zip.finish();
}

}  // namespace app
