#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/import_queue.h"
#include "app/state.h"
#include "app/version.h"

namespace app {

// A snapshot of the application for the web page: version, where the database is and how
// large, the import queue and the changelog. Fields in the order of the JSON members.
struct AppStatus {
  struct QueueEntry {
    bool deleted_after = false;  // the entry's remove_after_import flag
    std::string path;
    std::string status;                    // the status's display text
    std::optional<ImportSummary> summary;  // an Imported entry's counts
  };

  std::string version;
  // The database folder in quoted form, or "" while the database is being cleared.
  std::string storage_location;
  uint64_t storage_size = 0;  // bytes of every file under the folder; 0 when busy or unknown
  std::vector<QueueEntry> import_queue;  // oldest first
  std::optional<std::string> attachments_url;
  std::string changelog;  // HTML

  // Takes the database's read lock only when it is free at once, then the queue's, each entry's
  // status and the settings' locks, one at a time. Never waits for an import or a clear.
  // Thread-safe.
  static AppStatus make(const State& state);
};

// The changelog, rendered from its Markdown text to HTML (CommonMark, default options) on
// every call. Thread-safe.
std::string changelog();

}  // namespace app
