#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/folder_size.h"
#include "db/database.h"
#include "input/doc_iterator.h"
#include "input/import.h"

namespace app {

// What became of one queued import. Queued -> InProgress (updated as it runs) -> Imported
// or Failed; never back.
struct ImportStatus {
  struct Queued {};
  struct InProgress {
    float fraction = 0;  // 0 to 1
  };
  struct Imported {
    ImportSummary summary;  // what the import added, found present, skipped and stored
  };
  struct Failed {
    std::string message;  // the error with its causes ("context: cause")
  };

  ImportStatus(Queued s) : value(s) {}               // NOLINT: implicit
  ImportStatus(InProgress s) : value(s) {}           // NOLINT: implicit
  ImportStatus(Imported s) : value(std::move(s)) {}  // NOLINT: implicit
  ImportStatus(Failed s) : value(std::move(s)) {}    // NOLINT: implicit

  bool is_queued() const { return std::holds_alternative<Queued>(value); }
  // What users see: "queued", the fraction as a rounded percentage ("37%"), "imported",
  // or "failed (" + message + ")".
  std::string display_text() const;

  std::variant<Queued, InProgress, Imported, Failed> value;
};

// One import asked for through the web interface. Shared by the queue, the importer
// thread and whoever reports statuses, so dropping it from the queue during its import is
// safe. Thread-safe.
class ImportQueueEntry {
 public:
  ImportQueueEntry(std::string path_in, bool remove_after_import_in)
      : path(std::move(path_in)), remove_after_import(remove_after_import_in) {}

  ImportStatus status() const;
  void set_status(ImportStatus status);

  // Constant after construction.
  const std::string path;          // the file to import, exactly as queued
  const bool remove_after_import;  // delete the file once its import has ended (uploads)

 private:
  mutable std::mutex mu_;
  ImportStatus status_ = ImportStatus::Queued{};  // guarded by mu_
};

// The imports asked for, oldest first, each with its status. Entries stay listed with
// their final status until clear(). Thread-safe; an entry's status lock may be taken while
// the queue's lock is held, never the reverse.
class ImportQueue {
 public:
  // Appends an entry in status Queued and returns it.
  std::shared_ptr<ImportQueueEntry> push(std::string path, bool remove_after_import);
  // The oldest entry still Queued, or nullptr. Linear in the entries listed.
  std::shared_ptr<ImportQueueEntry> next() const;
  // Forgets every entry. An import that is running goes on: the importer keeps its entry.
  void clear();
  // The entries listed, oldest first.
  std::vector<std::shared_ptr<ImportQueueEntry>> entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ImportQueueEntry>> entries_;  // guarded by mu_
};

// The one database while the program serves it. Every read (search, count, attachment,
// export, status) holds `mu` shared and works on the last committed snapshot of the index,
// so reads run side by side and never wait for an import. The importer holds only
// `write_mu`, for a whole import, and never `mu`: the engine keeps its uncommitted work out
// of the readers' sight. Clearing deletes the files readers use, so it takes `write_mu`
// (after the running import) and then `mu` exclusively.
struct SharedDatabase {
  explicit SharedDatabase(Database db) : database(std::move(db)) {}

  std::mutex write_mu;
  std::shared_mutex mu;
  // Read under `mu` shared or `write_mu`; cleared only with `write_mu` and `mu` both held.
  Database database;
  // The folder's size for /status, read under `mu` shared.
  FolderSize folder_size;
};

// The import queue's progress adapter: stores a fraction as the entry's InProgress status
// when it exceeds the last one stored (at first 0) by more than 0.01, so that an import
// changes its status about a hundred times at most. `entry` must outlive the function.
ProgressFn entry_progress(ImportQueueEntry& entry);

// Imports the file of `entry` into `database`, moving its status to InProgress, then to
// Imported or Failed, and deletes the file afterwards when the entry says so (a failure
// to delete is only logged). REQUIRES: the caller holds the database's write mutex.
void import_entry(const Database& database, ImportQueueEntry& entry);

// How long the importer waits before looking at an empty queue again.
inline constexpr std::chrono::milliseconds kImporterPollInterval{250};

// Starts the detached thread "import", which takes the oldest Queued entry of `queue`,
// locks `database->write_mu`, runs import_entry and goes on with the next; when there is none it
// polls again after kImporterPollInterval. The thread ends once it is the queue's last
// owner, since no entry can arrive then. Stops the program with "failed to start importer
// thread" when the thread cannot be created.
void spawn_importer(std::shared_ptr<SharedDatabase> database, std::shared_ptr<ImportQueue> queue);

}  // namespace app
