#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vorlane/indexer/index_writer.h"
#include "vorlane/reader/searcher.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/document.h"

#include "common/error.h"
#include "input/common.h"

namespace app {

// One post under construction: an engine document in the post schema, filled field by
// field by the extractors, plus the post's id for duplicate detection. Every setter
// appends one value (setting a field twice stores two values) and returns the builder;
// nothing is checked, so a post may lack any field. Not thread-safe.
class NewDocument {
 public:
  NewDocument() = default;

  NewDocument& id(uint64_t id);  // also remembered as id()
  NewDocument& source(std::string_view text);
  NewDocument& source_type(uint64_t code);
  NewDocument& item_type(uint64_t type);
  // Adds "time", "timef" and "timeu" for one instant (see timef() and timeu()).
  NewDocument& time_utc(vorlane::DateTime instant);
  NewDocument& url(std::string_view text);
  NewDocument& body(std::string_view text);
  NewDocument& privacy(std::string_view text);
  NewDocument& flags(std::string_view text);
  NewDocument& author(std::string_view text);
  NewDocument& summary(std::string_view text);
  NewDocument& attachments(std::string_view text);
  NewDocument& attachment_types(std::string_view text);
  NewDocument& attachment_count(uint64_t count);

  // The id set last, 0 when none was set.
  uint64_t id() const { return id_; }
  // The first "url" value, or empty text when there is none.
  std::string_view url() const;

  const vorlane::VorlaneDocument& doc() const { return doc_; }
  vorlane::VorlaneDocument& doc() { return doc_; }
  vorlane::VorlaneDocument take_doc() && { return std::move(doc_); }

 private:
  vorlane::VorlaneDocument doc_;
  uint64_t id_ = 0;
};

// The instant's UTC calendar date and time of day as the number YYYYMMDD.HHMMSS
// (2023-05-17T08:09:10Z gives 20230517.08091); fractions of a second are dropped.
double timef(vorlane::DateTime instant);

// The instant in UTC as the integer YYYYMMDDHHMMSSmmm, milliseconds truncated
// (2023-05-17T08:09:10.123456Z gives 20230517080910123). Divided by 10^9 it is the day.
uint64_t timeu(vorlane::DateTime instant);

class Database;

// One import into the database: takes the posts and attachment files an extractor finds,
// skips posts that are already stored, and makes the posts visible with one commit at the
// end. Attachment files are written at once, outside the index's transaction. Dropping an
// inserter without commit() loses every post of the import. Holds the index's only writer
// while it exists. Used by one thread.
class DatabaseInserter final : public PostSink {
 public:
  // Memory the index writer may use, shared by its indexing threads.
  static constexpr size_t kWriterBudget = 64000000;

  // Opens the writer ("vorlane error: " and the engine's text when the index is locked)
  // and loads what is already stored. Use Database::inserter, which also prepares the
  // attachments folder.
  static Result<DatabaseInserter> create(const Database& database, std::string_view source);

  DatabaseInserter(DatabaseInserter&&) noexcept = default;
  DatabaseInserter& operator=(DatabaseInserter&&) noexcept = default;
  ~DatabaseInserter() override = default;

  // Adds the post unless one with its id was stored before the import began. A post
  // without an id is recognised by its url instead, so that re-importing an archive does
  // not duplicate its boosts. Posts repeated within one import are all added.
  void add_status(NewDocument document) override;
  // Writes `data` to the attachments folder as attachment_key(source, name), replacing
  // any file of that name.
  Result<void> add_attachment(std::string_view name, vorlane::ByteSpan data) override;
  // Makes every added post visible and durable ("failed to commit: " on failure). The
  // inserter is spent afterwards.
  Result<void> commit();

 private:
  DatabaseInserter(vorlane::IndexWriter writer, std::filesystem::path attachments_dir,
                   std::unordered_set<uint64_t> ids, std::optional<vorlane::Searcher> before,
                   std::string source);
  bool stored_before(const NewDocument& document) const;

  std::unique_ptr<vorlane::IndexWriter> writer_;
  std::filesystem::path attachments_dir_;
  std::unordered_set<uint64_t> ids_;
  // The index as it was when the import began, for the url lookup of id-less posts.
  std::optional<vorlane::Searcher> before_;
  std::string source_;
};

}  // namespace app
