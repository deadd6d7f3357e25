#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/version.h"

namespace app {

// A snapshot of the application for the web page: version, where the database is and how
// large, the import queue and the changelog. Fields in the order of the JSON members.
struct AppStatus {
  struct QueueEntry {
    bool deleted_after = false;  // the entry's remove_after_import flag
    std::string path;
    std::string status;  // the status's display text
    // What a finished import added, kind by kind ("3 posts, 4 likes"); empty before.
    std::string added;
  };

  std::string version;
  // The database folder in quoted form, or "" while another thread holds the database
  // (normally the importer, for a whole import).
  std::string storage_location;
  uint64_t storage_size = 0;  // bytes of every file under the folder; 0 when busy or unknown
  std::vector<QueueEntry> import_queue;  // oldest first
  std::optional<std::string> attachments_url;
  std::string changelog;  // HTML

  // Takes the database lock only when it is free at once, then the queue's, each entry's
  // status and the settings' locks, one at a time. Never waits for an import. Thread-safe.
  static AppStatus make(const State& state);
};

// The changelog, rendered from its Markdown text to HTML (CommonMark, default options) on
// every call. Thread-safe.
std::string changelog();

}  // namespace app
