#include "db/insert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorlane/directory/directory.h"

#include "common/logging.h"
#include "db/database.h"
#include "db/schema.h"

namespace app {
namespace {

spdlog::logger& insert_log() {
  return log("fennrake::db::insert");
}

// "couldnt <verb> attachment <name>: <reason>", as one message: the import's status shows
// the outermost message alone, and it must say why. The name, not the file's path, says
// which attachment: the path is only its key.
Error attachment_error(std::string_view verb, std::string_view name, int errno_value) {
  return Error("couldnt " + std::string(verb) + " attachment " + std::string(name) + ": " +
               std::strerror(errno_value));
}

// Writes the whole file or says which step failed; the file is closed either way.
Result<void> write_file(const std::filesystem::path& path, std::string_view name,
                        vorlane::ByteSpan data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return attachment_error("create", name, errno);
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file);
  const int write_errno = errno;
  const bool flushed = std::fflush(file) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written != data.size() || !flushed || !closed) {
    const int err = written != data.size() ? write_errno : !flushed ? flush_errno : errno;
    return attachment_error("write", name, err);
  }
  return {};
}

// A writer that cannot start; the engine's text for a held lock says the same thing
// three ways, and a second import running at the same time is all it means here.
Error writer_error(const vorlane::Error& error) {
  if (vorlane::is_lock_busy(error)) {
    return Error("the database is busy: another import is writing to it");
  }
  return Error("vorlane error: " + error.to_string());
}

}  // namespace

Result<DatabaseInserter> Database::inserter(std::string_view source) const {
  std::error_code ec;
  if (!std::filesystem::is_directory(attachments_dir_, ec)) {
    std::filesystem::create_directories(attachments_dir_, ec);
    if (ec) {
      log("fennrake::db")
          .warn("failed to create attachment dir: {}", io_error(attachments_dir_, ec).message());
    }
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
  auto writer = vorlane::IndexWriter::with_budget(database.index(), kWriterBudget);
  if (!writer.ok()) return writer_error(writer.error());
  insert_log().trace("fetching known identifiers for {}...", source);
  APP_TRY_ASSIGN(std::unordered_set<uint64_t> ids, database.ids());
  APP_TRY_ASSIGN(vorlane::Searcher before, database.open_searcher());
  return DatabaseInserter(std::move(writer).value(), database.attachments_dir(), std::move(ids),
                          std::move(before), std::string(source));
}

bool DatabaseInserter::stored_before(const NewDocument& document) const {
  if (ids_.contains(document.id())) return true;
  if (document.id() != 0 || !before_) return false;
  return url_stored_before(document.url()) || url_stored_before(document.former_url());
}

bool DatabaseInserter::url_stored_before(std::string_view url) const {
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
  if (writer_ == nullptr) return;
  if (stored_before(document)) {
    ++counts_.present;
    return;
  }
  insert_log().trace("adding doc {} to vorlane index", document.id());
  const uint64_t id = document.id();
  auto added = writer_->add_document(std::move(document).take_doc());
  if (!added.ok()) {
    ++counts_.refused;
    insert_log().error("failed to add doc {}: {}", id, added.error().to_string());
    return;
  }
  ++counts_.added;
}

Result<void> DatabaseInserter::forget_posts() {
  if (writer_ == nullptr) return Error("the import was already committed");
  // A writer dropped without a commit loses what it was given; the index stays as the
  // last commit left it.
  const vorlane::Index index = writer_->index();
  writer_.reset();
  auto writer = vorlane::IndexWriter::with_budget(index, kWriterBudget);
  if (!writer.ok()) return writer_error(writer.error());
  writer_ = std::make_unique<vorlane::IndexWriter>(std::move(writer).value());
  counts_.added = counts_.present = counts_.refused = 0;
  return {};
}

Result<void> DatabaseInserter::add_attachment(std::string_view name, vorlane::ByteSpan data) {
  const std::filesystem::path path = attachments_dir_ / attachment_key(source_, name);
  APP_TRY(write_file(path, name, data));
  insert_log().trace("saved {} bytes as {}", data.size(), vorlane::quoted(name));
  ++counts_.attachments;
  return {};
}

Result<void> DatabaseInserter::add_attachment_from(std::string_view name, const PieceReader& read) {
  const std::filesystem::path path = attachments_dir_ / attachment_key(source_, name);
  // Named like the engine's own temporary files, so the database folder check knows it.
  std::string temp = (attachments_dir_ / ".tmp-attachment-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return attachment_error("create", name, errno);
  ::fchmod(fd, 0644);
  uint64_t size = 0;
  Result<void> result = [&]() -> Result<void> {
    for (;;) {
      APP_TRY_ASSIGN(const vorlane::ByteSpan piece, read());
      if (piece.empty()) return {};
      for (size_t done = 0; done < piece.size();) {
        const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return attachment_error("write", name, errno);
        done += size_t(n);
      }
      size += piece.size();
    }
  }();
  if (::close(fd) != 0 && result.ok()) result = attachment_error("write", name, errno);
  if (result.ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    result = attachment_error("create", name, errno);
  }
  if (!result.ok()) {
    ::unlink(temp.c_str());
    return result;
  }
  insert_log().trace("saved {} bytes as {}", size, vorlane::quoted(name));
  ++counts_.attachments;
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
