#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/error.h"
#include "input/archive.h"
#include "input/doc_iterator.h"
#include "input/import_watcher.h"

namespace app {

class Database;

// What one import did.
struct ImportSummary {
  uint64_t added = 0;          // posts new to the database
  uint64_t present = 0;        // posts stored before, left alone
  uint64_t skipped = 0;        // records skipped with a warning
  uint64_t attachments = 0;    // attachment files stored
  uint64_t missing_media = 0;  // media files the owner's posts name that the archive lacks
  // Of the added posts, those of each other kind.
  uint64_t likes = 0;
  uint64_t bookmarks = 0;
  uint64_t messages = 0;
  uint64_t deleted = 0;     // deleted tweets (among the posts)
  uint64_t community = 0;   // community tweets (among the posts)
  uint64_t long_posts = 0;  // posts whose whole text came from a note (among the posts)

  // The added posts proper: what `added` holds besides likes, bookmarks and messages.
  uint64_t posts() const { return added - likes - bookmarks - messages; }
};

// What an import added, kind by kind: "3 posts" when it added posts only, else for
// example "5 posts (1 deleted, 2 long), 4 likes, 2 messages"; kinds it added none of are
// left out, posts never.
std::string added_kinds_text(const ImportSummary& summary);

// The extractor for an open archive: the Mastodon one when the archive holds a root-level
// "outbox.json" (no other name or place counts), else the Twitter one, which reads zip
// files only and refuses a tar.gz with the zip reader's error. An archive with neither
// at its root whose entries all lie in one folder is read as if that folder were its
// root (Archive::within), as often as that holds. Errors are those of the chosen
// reader's open.
Result<std::unique_ptr<DocIterator>> open_extractor(Archive archive);

// Imports the archive at `path` into `database`: a zip or tar.gz holding a root-level
// "outbox.json" is read as a Mastodon archive, any other zip as a Twitter archive. Every
// new post becomes visible with one commit at the end; posts already stored are skipped,
// so importing the same archive again adds nothing.
//
// Errors come unchanged from the step that failed: listing the archive ("could not detect
// archive type " for an unsupported name), opening the extractor ("could not determine
// twitter archive type/layout", or the zip reader's error for a Twitter archive that is not
// a zip), opening the inserter, reading the archive, or "failed to commit: ". After an
// error nothing is committed; attachment files written before it stay. Never deletes the
// archive.
//
// `progress` receives fractions from 0 to 1 on the calling thread, about once per post and
// once per archive entry; it may be empty. Holds the index's writer for the whole call.
// Returns what the import did. REQUIRES: no other inserter of `database` is alive. Not
// thread-safe.
Result<ImportSummary> file_import(const Database& database, const std::filesystem::path& path,
                                  const ProgressFn& progress);
// The same, telling `watcher` each phase and the posts handed over so far.
Result<ImportSummary> file_import(const Database& database, const std::filesystem::path& path,
                                  ImportWatcher& watcher);

}  // namespace app
