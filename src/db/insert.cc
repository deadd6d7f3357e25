/*
 * Moves posts and attachment files into the database through a single index writer. Opening it
 * loads the stored ids and a searcher over the index as it then stood; each post is tested against
 * that snapshot, counted by kind and handed to the writer. Posts become visible only at the
 * commit, whereas an attachment file is in place as soon as it is complete. Commit drops the
 * writer, and a null writer_ is how add_status, forget_posts and commit know that the inserter is
 * spent.
 */
#include "db/insert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorlane/collector/count.h"
#include "vorlane/directory/directory.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/term_query.h"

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
  // The errno value comes in as a parameter, so allocations made while this text is built cannot
  // change it.
  return Error("couldnt " + std::string(verb) + " attachment " + std::string(name) + ": " +
               std::strerror(errno_value));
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

// A folder that cannot be made is only logged, because posts do not need it; an attachment then
// fails by itself when its temporary file cannot be created.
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
  // Taken before the ids and the searcher are read: while this writer holds the index's lock no
  // other import can commit, so both describe the same stored posts.
  auto writer = vorlane::IndexWriter::with_budget(database.index(), kWriterBudget);
  if (!writer.ok()) return writer_error(writer.error());
  insert_log().trace("fetching known identifiers for {}...", source);
  APP_TRY_ASSIGN(std::unordered_set<uint64_t> ids, database.ids());
  APP_TRY_ASSIGN(vorlane::Searcher before, database.open_searcher());
  return DatabaseInserter(std::move(writer).value(), database.attachments_dir(), std::move(ids),
                          std::move(before), std::string(source));
}

namespace {

// The item type of a document, 0 when it has none.
uint64_t item_type_of(const NewDocument& document) {
  const vorlane::OwnedValue* value = document.doc().get_first(schema().item_type);
  const uint64_t* type = value != nullptr ? value->as_u64() : nullptr;
  // A missing or non-numeric type is taken for a plain post, which leads to the default branch of
  // count_kind and the two-address lookup of stored_before.
  return type != nullptr ? *type : kItemTypePost;
}

// Compares whole words between single spaces, so "long" is not found inside "longer". With
// "deleted long" the words tested are bytes 0 to 7 and 8 to 12; start then becomes 13, past the
// size, and the loop ends.
bool has_flag(const NewDocument& document, std::string_view word) {
  const vorlane::OwnedValue* value = document.doc().get_first(schema().flags);
  const std::string* flags = value != nullptr ? value->as_str() : nullptr;
  if (flags == nullptr) return false;
  for (size_t start = 0; start <= flags->size();) {
    // The last word has no space after it and find returns npos. Without the clamp to the size,
    // end + 1 would wrap to 0 and the loop would start over forever.
    const size_t end = std::min(flags->find(' ', start), flags->size());
    if (std::string_view(*flags).substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// An id settles the question alone: a post whose nonzero id is not in ids_ is new, with no url
// lookup. The set is not extended during the import.
bool DatabaseInserter::stored_before(const NewDocument& document) const {
  if (ids_.contains(document.id())) return true;
  if (document.id() != 0 || !before_) return false;
  // A liked post may be one of the owner's own, stored under the same address.
  const uint64_t type = item_type_of(document);
  if (type == kItemTypeLike || type == kItemTypeBookmark || type == kItemTypeMessage) {
    return url_stored_before(document.url(), type);
  }
  return url_stored_before(document.url()) || url_stored_before(document.former_url());
}

// Dereferences before_ unchecked, so the caller must have tested it, as stored_before does. An
// empty url matches nothing, which lets a post without a former address pass through here.
bool DatabaseInserter::url_stored_before(std::string_view url) const {
  if (url.empty()) return false;
  auto freq = before_->doc_freq(vorlane::Term::from_field_text(schema().url, url));
  if (!freq.ok()) {
    insert_log().warn("could not look up url {}: {}", vorlane::quoted(url),
                      freq.error().to_string());
    // A failed lookup counts as not stored: the post may end up duplicated, but it is not lost.
    return false;
  }
  return *freq > 0;
}

// Needs a search rather than a term's document frequency, because the url and the item type must
// occur in the same record.
bool DatabaseInserter::url_stored_before(std::string_view url, uint64_t item_type) const {
  if (url.empty()) return false;
  std::vector<vorlane::BooleanQuery::Clause> clauses;
  clauses.emplace_back(vorlane::Occur::kMust, std::make_unique<vorlane::TermQuery>(
                                                  vorlane::Term::from_field_text(schema().url, url),
                                                  vorlane::IndexRecordOption::kBasic));
  clauses.emplace_back(vorlane::Occur::kMust,
                       std::make_unique<vorlane::TermQuery>(
                           vorlane::Term::from_field_u64(schema().item_type, item_type),
                           vorlane::IndexRecordOption::kBasic));
  auto found = before_->search(vorlane::BooleanQuery(std::move(clauses)), vorlane::Count());
  if (!found.ok()) {
    insert_log().warn("could not look up url {}: {}", vorlane::quoted(url),
                      found.error().to_string());
    return false;
  }
  return *found > 0;
}

// Likes, bookmarks and messages return before the flags are read. The flags do not exclude each
// other: a post flagged "deleted long" raises both counters.
void DatabaseInserter::count_kind(const NewDocument& document) {
  switch (item_type_of(document)) {
    case kItemTypeLike:
      ++counts_.likes;
      return;
    case kItemTypeBookmark:
      ++counts_.bookmarks;
      return;
    case kItemTypeMessage:
      ++counts_.messages;
      return;
    default:
      break;
  }
  if (has_flag(document, "deleted")) ++counts_.deleted;
  if (has_flag(document, "community")) ++counts_.community;
  if (has_flag(document, "long")) ++counts_.long_posts;
}

void DatabaseInserter::add_status(NewDocument document) {
  if (writer_ == nullptr) return;
  if (stored_before(document)) {
    ++counts_.present;
    return;
  }
  insert_log().trace("adding doc {} to vorlane index", document.id());
  // The id and the kind are read here because the add below moves the document's contents out.
  const uint64_t id = document.id();
  count_kind(document);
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
  // The old writer must go before a new one is opened, since it holds the index's lock. If opening
  // then fails, writer_ stays null and the inserter behaves as spent.
  writer_.reset();
  auto writer = vorlane::IndexWriter::with_budget(index, kWriterBudget);
  if (!writer.ok()) return writer_error(writer.error());
  writer_ = std::make_unique<vorlane::IndexWriter>(std::move(writer).value());
  // Attachment files are already on disk and are not undone, so their count survives. ids_ and
  // before_ stay valid too, as nothing was committed.
  counts_ = Counts{.attachments = counts_.attachments};
  return {};
}

// Presents the data as a single piece: the first read returns it, the second returns an empty
// piece, which ends the copy. Empty data ends it at once and leaves an empty file.
Result<void> DatabaseInserter::add_attachment(std::string_view name, vorlane::ByteSpan data) {
  bool given = false;
  return add_attachment_from(name, [&]() -> Result<vorlane::ByteSpan> {
    if (given) return vorlane::ByteSpan();
    given = true;
    return data;
  });
}

Result<void> DatabaseInserter::add_attachment_from(std::string_view name, const PieceReader& read) {
  const std::filesystem::path path = attachments_dir_ / attachment_key(source_, name);
  // Written aside and renamed over the old file, so that a reader of the attachment (the
  // page, an export) meanwhile gets the old file or the new one whole, never half of one.
  // Named like the engine's own temporary files, so the database folder check knows it.
  std::string temp = (attachments_dir_ / ".tmp-attachment-XXXXXX").string();
  // mkostemp replaces the X's inside temp, so the rename and the unlink below use the real name.
  // It creates the file for its owner alone, hence the wider mode set next.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return attachment_error("create", name, errno);
  ::fchmod(fd, 0644);
  uint64_t size = 0;
  // Wrapped in a lambda so that a failed read or write leaves only the loop, and the close and
  // unlink below still run.
  Result<void> result = [&]() -> Result<void> {
    for (;;) {
      APP_TRY_ASSIGN(const vorlane::ByteSpan piece, read());
      if (piece.empty()) return {};
      // One write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call
      // starts at 4096 with 5904 left.
      for (size_t done = 0; done < piece.size();) {
        const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return attachment_error("write", name, errno);
        done += size_t(n);
      }
      size += piece.size();
    }
  }();
  // Closing can report a write error that came late, so the file is not renamed before this
  // succeeds. An earlier error is kept, as it names the first cause.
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

// The order matters: `merging` runs only after a successful commit and before the writer is
// destroyed, which is where the wait for merges happens. The writer is dropped on failure too, so
// a failed commit cannot be repeated on this inserter.
Result<void> DatabaseInserter::commit(const std::function<void()>& merging) {
  if (writer_ == nullptr) return Error("failed to commit: the import was already committed");
  insert_log().trace("committing index");
  auto committed = writer_->commit();
  if (committed.ok() && merging) merging();
  writer_.reset();
  before_.reset();
  if (!committed.ok()) return Error("failed to commit: " + committed.error().to_string());
  return {};
}

}  // namespace app
