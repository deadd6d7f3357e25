#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/import_queue.h"
#include "db/database.h"

// What the web service's request handlers and the importer thread share.
//
// Lock order: the database's write mutex (SharedDatabase::write_mu), then its read mutex
// (SharedDatabase::mu), then the queue's mutex, then one entry's status mutex, then the
// settings mutex (SharedSettings::mu). A thread may take a later lock while it holds an
// earlier one, never the reverse. The importer holds the write mutex for a whole import and
// takes only its own entry's status beside it (it drops the queue's lock before); reads
// hold the read mutex shared and take nothing else under it; only clearing holds both,
// the read mutex exclusively. The status report only ever tries the read mutex, so it never
// waits behind a clear.
namespace app {

// Values learned while the program runs.
struct RuntimeSettings {
  // "http://" and the socket address the web service listens on, once it has one.
  std::optional<std::string> server_url;
  // Base address of attachments for the status report; nothing in this program sets it.
  std::optional<std::string> attachments_url;
};

// The settings behind their lock.
struct SharedSettings {
  std::mutex mu;
  RuntimeSettings settings;  // guarded by mu
};

// The application state: three shared handles, so copies share the same database, queue
// and settings, and where uploads go.
struct State {
  // Takes the database and adds an empty queue and empty settings; uploads go to
  // `upload_dir`.
  static State from_db(Database database, std::filesystem::path upload_dir = ".");

  std::shared_ptr<SharedDatabase> database;
  std::shared_ptr<ImportQueue> queue;
  std::shared_ptr<SharedSettings> settings;
  // Where archives uploaded through the page are kept until their import ends (created
  // when the first arrives). Constant after construction.
  std::filesystem::path upload_dir;
};

}  // namespace app
