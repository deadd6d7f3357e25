#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vorlane/vorlane.h"

#include "common/error.h"
#include "db/types.h"

namespace app {

class DatabaseInserter;  // db/insert.h
class DayCountCache;     // db/day_count_cache.h

// One stored attachment file, open for reading.
struct AttachmentFile {
  std::ifstream in;
  uint64_t size = 0;  // bytes in the file when it was opened
};

// The program's handle on one database folder: the post index plus the "attachments"
// folder beside it. The const members may run on any number of threads at once, beside one
// inserter: each read works on the last commit and never waits for the inserter. clear()
// needs the database to itself.
class Database {
 public:
  // Opens the database in `path`, creating the folder (with missing parents) and an
  // empty index when it does not exist or is empty. A folder that holds other files than
  // a database's fails with check_db_dir's error and is left as it is. With `allow_recreate`, an
  // index with another schema or an incompatible format is replaced by an empty one (the attachment
  // files stay). An existing index is opened for searching at once, so that damaged segment files
  // fail here ("failed to open reader: ...").
  static Result<Database> open(const std::filesystem::path& path, bool allow_recreate);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& attachments_dir() const { return attachments_dir_; }
  // The open index. Valid until the next clear().
  const vorlane::Index& index() const { return *index_; }

  // Empties the database: a new index in the folder, attachments deleted; the next read
  // opens the new index. A folder that check_db_dir refuses (a user put a file there) fails
  // with its error and nothing changes; on a later failure the database serves an empty
  // in-memory index.
  // REQUIRES: no other call on this database and no inserter of it is running.
  Result<void> clear();

  // The engine query for a query text of the query language; the empty text matches
  // every post. Fails with "failed to parse query: " and the parser's message.
  Result<vorlane::QueryPtr> parse_query(std::string_view text) const;
  // The same, narrowed to the records of `scope` as far as `searcher` holds records of
  // other scopes.
  Result<vorlane::QueryPtr> parse_query(std::string_view text, Scope scope,
                                        const vorlane::Searcher& searcher) const;
  // One page of matching posts (`limit` >= 1, from `offset`) in `sort` order, with the
  // number of all matches. Each call sees the last commit.
  // Only records of `scope` take part, here and in count and query_counts.
  Result<SearchResult> search(std::string_view query_text, uint64_t offset, uint64_t limit,
                              Sort sort, Scope scope = Scope::kPosts) const;
  // The number of matching posts.
  Result<uint64_t> count(std::string_view query_text, Scope scope = Scope::kPosts) const;
  // The ids of every live post of every source type, read from the "id" fast field of
  // each segment of the last commit.
  Result<std::unordered_set<uint64_t>> ids() const;
  // Writes the `source` texts of every live post whose source type is `code` (one of the
  // two source-type codes) to `output`, one per line in index order, and appends the
  // attachment names each record refers to (db/attachment_names.h) to `names`. A post whose stored
  // document cannot be read is logged and skipped; one whose names cannot be worked out
  // keeps its line and is logged. A failed write ends the call ("failed to write post").
  Result<void> inspect(uint64_t code, vorlane::Write& output,
                       std::vector<std::string>& names) const;
  // Matching posts per UTC day and network, by increasing day. The empty query's counts of
  // each segment are counted once and kept while the segment is in use.
  Result<std::vector<DayCount>> query_counts(std::string_view query_text,
                                             Scope scope = Scope::kPosts) const;

  // An inserter for one import of `source` ("twitter" or "mastodon"): it holds the
  // index's only writer until it is committed or dropped. Makes sure the attachments
  // folder exists first.
  Result<DatabaseInserter> inserter(std::string_view source) const;

  // A searcher over the last commit.
  Result<vorlane::Searcher> open_searcher() const;

  // The bytes of the attachment stored under attachment_key(source, name). Fails with
  // "couldnt open attachment <name>: <reason>" when there is no such file.
  Result<vorlane::Bytes> get_attachment(std::string_view source, std::string_view name) const;
  // The same file open for reading, with its size, for readers that stream it. Fails as
  // get_attachment does.
  Result<AttachmentFile> open_attachment(std::string_view source, std::string_view name) const;

 private:
  Database(std::filesystem::path dir, vorlane::Index index);

  // One reader per database, renewed when meta.json changes, so that searches reuse open
  // segments and warm document caches yet always see the last commit.
  struct ReaderCache;

  // Whether the segments a searcher holds keep records other than posts, remembered for
  // the last set of segments asked about: every search of posts asks, and the answer
  // changes only with a commit or a merge.
  struct KindsSeen {
    std::mutex mu;
    std::optional<std::map<vorlane::SegmentId, std::optional<vorlane::Opstamp>>>
        segments;         // Guarded by mu. Unset until the first answer.
    bool others = false;  // Guarded by mu.
  };
  // Whether `searcher` holds likes, bookmarks or messages.
  Result<bool> holds_other_kinds(const vorlane::Searcher& searcher) const;

  std::filesystem::path dir_;
  std::filesystem::path attachments_dir_;
  std::unique_ptr<vorlane::Index> index_;  // replaced wholesale by clear()
  std::unique_ptr<ReaderCache> reader_cache_;
  std::unique_ptr<DayCountCache> day_counts_;  // the empty query's, per segment and scope
  std::unique_ptr<KindsSeen> kinds_seen_;
};

// What is at the path of a database folder.
enum class DbDirState {
  kMissing,   // nothing: a database may be created there
  kEmpty,     // an empty folder: likewise
  kDatabase,  // a folder of database files only ("meta.json", index, lock and temporary
              // files, "attachments")
  kNotAFolder,
};

// Looks at the folder `path` without changing anything. A folder that holds anything a
// database does not write is a user's: it fails with "refusing to use <path> as a
// database folder: it holds <name>, which no database has", so that no start-up, clear or
// recreate ever writes into it or deletes it. Files inside "attachments" are not looked
// at. Other errors are I/O errors naming the path.
Result<DbDirState> check_db_dir(const std::filesystem::path& path);

// Which folders erase_db_dir deletes.
enum class EraseScope {
  // Only a folder that holds a database (a regular file "meta.json"), and a folder is
  // left at `path` afterwards: an empty one, or the one without "meta.json" untouched.
  kDatabaseOnly,
  // The database folder at `path`, whether it has "meta.json" or not, with nothing left
  // in its place (--recreate).
  kAnyFolder,
};

// Deletes the database folder `path` with everything in it, as far as `scope` allows; a
// path that is not a folder is never deleted, nor is a folder check_db_dir refuses (its
// error is returned, nothing is touched). The one way the program wipes a database: the
// erase prompt, Database::clear and --recreate all come here. I/O errors name the path.
Result<void> erase_db_dir(const std::filesystem::path& path,
                          EraseScope scope = EraseScope::kDatabaseOnly);

// The file name of an attachment: SHA-256 of `source` + "/" + `name` as 64 lower-case
// hexadecimal digits. Never contains the name itself, so names cannot steer paths.
std::string attachment_key(std::string_view source, std::string_view name);

// Total size in bytes of the files below `dir` (symbolic links are not followed). A file
// or folder deleted while it is listed (an import replacing segment files) counts as 0.
Result<uint64_t> dir_size(const std::filesystem::path& dir);

}  // namespace app
