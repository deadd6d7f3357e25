#include "db/insert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/logging.h"
#include "db/database.h"
#include "db/schema.h"

namespace app {
namespace {

constexpr int64_t kNanosPerMicro = 1000;

uint64_t date_number(const vorlane::OffsetDateTime& t) {
  return uint64_t(t.year) * 10000 + uint64_t(t.month) * 100 + t.day;
}

uint64_t time_of_day_number(const vorlane::OffsetDateTime& t) {
  return uint64_t(t.hour) * 10000 + uint64_t(t.minute) * 100 + t.second;
}

spdlog::logger& insert_log() {
  return log("fennrake::db::insert");
}

// Writes the whole file or says which step failed; the file is closed either way.
Result<void> write_file(const std::filesystem::path& path, std::string_view name,
                        vorlane::ByteSpan data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return Error("couldnt create attachment " + std::string(name) + ": " + std::strerror(errno));
  }
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file);
  const int write_errno = errno;
  const bool flushed = std::fflush(file) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written != data.size() || !flushed || !closed) {
    const int err = written != data.size() ? write_errno : !flushed ? flush_errno : errno;
    return Error("couldnt write attachment " + std::string(name) + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace

NewDocument& NewDocument::id(uint64_t id) {
  id_ = id;
  doc_.add_u64(schema().id, id);
  return *this;
}

NewDocument& NewDocument::source(std::string_view text) {
  doc_.add_text(schema().source, text);
  return *this;
}

NewDocument& NewDocument::source_type(uint64_t code) {
  doc_.add_u64(schema().source_type, code);
  return *this;
}

NewDocument& NewDocument::item_type(uint64_t type) {
  doc_.add_u64(schema().item_type, type);
  return *this;
}

NewDocument& NewDocument::time_utc(vorlane::DateTime instant) {
  // Floor, not truncation toward zero, so that instants before 1970 keep the
  // microsecond they fall in.
  int64_t nanos = instant.into_timestamp_nanos();
  int64_t micros = nanos / kNanosPerMicro;
  if (nanos % kNanosPerMicro < 0) --micros;
  doc_.add_date(schema().time, vorlane::DateTime::from_timestamp_micros(micros));
  doc_.add_f64(schema().timef, timef(instant));
  doc_.add_u64(schema().timeu, timeu(instant));
  return *this;
}

NewDocument& NewDocument::url(std::string_view text) {
  doc_.add_text(schema().url, text);
  return *this;
}

NewDocument& NewDocument::body(std::string_view text) {
  doc_.add_text(schema().body, text);
  return *this;
}

NewDocument& NewDocument::privacy(std::string_view text) {
  doc_.add_text(schema().privacy, text);
  return *this;
}

NewDocument& NewDocument::flags(std::string_view text) {
  doc_.add_text(schema().flags, text);
  return *this;
}

NewDocument& NewDocument::author(std::string_view text) {
  doc_.add_text(schema().author, text);
  return *this;
}

NewDocument& NewDocument::summary(std::string_view text) {
  doc_.add_text(schema().summary, text);
  return *this;
}

NewDocument& NewDocument::attachments(std::string_view text) {
  doc_.add_text(schema().attachments, text);
  return *this;
}

NewDocument& NewDocument::attachment_types(std::string_view text) {
  doc_.add_text(schema().attachment_types, text);
  return *this;
}

NewDocument& NewDocument::attachment_count(uint64_t count) {
  doc_.add_u64(schema().attachment_count, count);
  return *this;
}

std::string_view NewDocument::url() const {
  const vorlane::OwnedValue* v = doc_.get_first(schema().url);
  const std::string* s = v == nullptr ? nullptr : v->as_str();
  return s == nullptr ? std::string_view() : std::string_view(*s);
}

double timef(vorlane::DateTime instant) {
  const vorlane::OffsetDateTime t = instant.into_utc();
  return double(date_number(t)) + double(time_of_day_number(t)) / 1000000.0;
}

uint64_t timeu(vorlane::DateTime instant) {
  const vorlane::OffsetDateTime t = instant.into_utc();
  return date_number(t) * 1000000000ULL + time_of_day_number(t) * 1000 + t.nanosecond / 1000000;
}

Result<DatabaseInserter> Database::inserter(std::string_view source) const {
  std::error_code ec;
  if (!std::filesystem::is_directory(attachments_dir_, ec)) {
    std::filesystem::create_directories(attachments_dir_, ec);
    if (ec) log("fennrake::db").warn("failed to create attachment dir: {}", ec.message());
  }
  return DatabaseInserter::create(*this, source);
}

DatabaseInserter::DatabaseInserter(vorlane::IndexWriter writer,
                                   std::filesystem::path attachments_dir,
                                   std::unordered_set<uint64_t> ids,
                                   std::optional<vorlane::Searcher> before, std::string source)
    : writer_(std::make_unique<vorlane::IndexWriter>(std::move(writer))),
      attachments_dir_(std::move(attachments_dir)),
      ids_(std::move(ids)),
      before_(std::move(before)),
      source_(std::move(source)) {}

Result<DatabaseInserter> DatabaseInserter::create(const Database& database,
                                                  std::string_view source) {
  auto writer = database.index().writer(kWriterBudget);
  if (!writer.ok()) return Error("vorlane error: " + writer.error().to_string());
  insert_log().trace("fetching known identifiers for {}...", source);
  auto ids = database.ids(source);
  if (!ids.ok()) return std::move(ids).error();
  auto before = database.open_searcher();
  if (!before.ok()) return std::move(before).error();
  return DatabaseInserter(std::move(writer).value(), database.attachments_dir(),
                          std::move(ids).value(), std::move(before).value(), std::string(source));
}

bool DatabaseInserter::stored_before(const NewDocument& document) const {
  if (ids_.contains(document.id())) return true;
  if (document.id() != 0 || !before_) return false;
  const std::string_view url = document.url();
  if (url.empty()) return false;
  auto freq = before_->doc_freq(vorlane::Term::from_field_text(schema().url, url));
  if (!freq.ok()) {
    insert_log().warn("could not look up url {}: {}", vorlane::quoted(url),
                      freq.error().to_string());
    return false;
  }
  return *freq > 0;
}

void DatabaseInserter::add_status(NewDocument document) {
  if (writer_ == nullptr || stored_before(document)) return;
  insert_log().trace("adding doc {} to vorlane index", document.id());
  const uint64_t id = document.id();
  auto added = writer_->add_document(std::move(document).take_doc());
  if (!added.ok()) insert_log().error("failed to add doc {}: {}", id, added.error().to_string());
}

Result<void> DatabaseInserter::add_attachment(std::string_view name, vorlane::ByteSpan data) {
  const std::filesystem::path path = attachments_dir_ / attachment_key(source_, name);
  if (auto written = write_file(path, name, data); !written.ok()) return written;
  insert_log().trace("saved {} bytes as {}", data.size(), vorlane::quoted(name));
  return {};
}

Result<void> DatabaseInserter::commit() {
  if (writer_ == nullptr) return Error("failed to commit: the import was already committed");
  insert_log().trace("committing index");
  auto committed = writer_->commit();
  writer_.reset();
  before_.reset();
  if (!committed.ok()) return Error("failed to commit: " + committed.error().to_string());
  return {};
}

}  // namespace app
