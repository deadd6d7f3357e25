#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vorlane/indexer/index_writer.h"
#include "vorlane/reader/searcher.h"

#include "common/error.h"
#include "db/new_document.h"
#include "db/post_sink.h"

namespace app {

class Database;

// One import into the database: takes the posts and attachment files an extractor finds,
// skips posts that are already stored, and makes the posts visible with one commit at the
// end. Attachment files are written at once, outside the index's transaction. Dropping an
// inserter without commit() loses every post of the import. Holds the index's only writer
// while it exists. Used by one thread.
class DatabaseInserter final : public PostSink {
 public:
  // Memory the index writer may use, shared by its indexing threads. Each thread's
  // segment grows until its share is used, so this sets the size of an import's segments:
  // at 200 MB a thread, an import of a million posts leaves 8 segments and needs no merge
  // (at 32 MB it left 53 segments of 19000 posts, and merging them took a fifth of the
  // import's processor time). The arena grows page by page, so a small import uses little.
  static constexpr size_t kWriterBudget = 400000000;

  // What the import did so far.
  struct Counts {
    uint64_t added = 0;        // posts new to the database
    uint64_t present = 0;      // posts skipped because they were stored before
    uint64_t refused = 0;      // posts the index refused (logged at error level)
    uint64_t attachments = 0;  // attachment files written
    // Of the added posts, those of each kind besides the owner's plain posts.
    uint64_t likes = 0;
    uint64_t bookmarks = 0;
    uint64_t messages = 0;
    uint64_t deleted = 0;     // deleted tweets
    uint64_t community = 0;   // community tweets
    uint64_t long_posts = 0;  // posts whose whole text came from a separate note
  };

  // Opens the writer ("the database is busy: another import is writing to it" when the
  // index's writer lock is held, else "vorlane error: " and the engine's text)
  // and loads what is already stored. Use Database::inserter, which also prepares the
  // attachments folder.
  static Result<DatabaseInserter> create(const Database& database, std::string_view source);

  DatabaseInserter(DatabaseInserter&&) noexcept = default;
  DatabaseInserter& operator=(DatabaseInserter&&) noexcept = default;
  ~DatabaseInserter() override = default;

  // Adds the post unless one with its id was stored before the import began. A post
  // without an id is recognised by its url (or its former url) instead, so that
  // re-importing an archive does not duplicate its boosts; a like, bookmark or message
  // only by a record of its own kind. Posts repeated within one import are all added.
  void add_status(NewDocument document) override;
  // Writes `data` to the attachments folder as attachment_key(source, name), replacing
  // any file of that name at once (written beside it under a temporary name, then renamed).
  Result<void> add_attachment(std::string_view name, vorlane::ByteSpan data) override;
  // Writes the pieces to a new file in the attachments folder as they come and renames it
  // to attachment_key(source, name) at the end, so that memory holds one piece at a time
  // and a failed read or write leaves any earlier file of that name as it was.
  Result<void> add_attachment_from(std::string_view name, const PieceReader& read) override;
  // Drops the posts added so far by replacing the writer with a new one (the writer's
  // errors as in create).
  Result<void> forget_posts() override;
  // Makes every added post visible and durable ("failed to commit: " on failure); the
  // merges the commit started are finished and kept as the writer closes. `merging`, when
  // given, is called once the commit is durable, before that wait. The inserter is spent
  // afterwards.
  Result<void> commit(const std::function<void()>& merging = {});

  const Counts& counts() const { return counts_; }

 private:
  DatabaseInserter(vorlane::IndexWriter writer, std::filesystem::path attachments_dir,
                   std::unordered_set<uint64_t> ids, std::optional<vorlane::Searcher> before,
                   std::string source);
  bool stored_before(const NewDocument& document) const;
  bool url_stored_before(std::string_view url) const;
  bool url_stored_before(std::string_view url, uint64_t item_type) const;
  void count_kind(const NewDocument& document);

  std::unique_ptr<vorlane::IndexWriter> writer_;
  std::filesystem::path attachments_dir_;
  std::unordered_set<uint64_t> ids_;
  // The index as it was when the import began, for the url lookup of id-less posts.
  std::optional<vorlane::Searcher> before_;
  std::string source_;
  Counts counts_;
};

}  // namespace app
