#include "app/import_queue.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <malloc.h>
#include <pthread.h>

#include "vorlane/core/log.h"
#include "vorlane/core/result.h"

#include "common/logging.h"
#include "input/import.h"

namespace app {
namespace {

spdlog::logger& logger() {
  return log("fennrake::app::import_queue");
}

// The step below which progress is not published: the web page polls the status, and a
// change per post would only cost lock traffic.
constexpr float kProgressStep = 0.01f;

void remove_imported_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::remove(path, ec)) return;
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  logger().warn("couldn't remove imported file {}: {}", vorlane::quoted(path), ec.message());
}

void run_importer(const std::shared_ptr<SharedDatabase>& database,
                  const std::shared_ptr<ImportQueue>& queue) {
  pthread_setname_np(pthread_self(), "import");
  for (;;) {
    std::shared_ptr<ImportQueueEntry> entry = queue->next();
    if (entry == nullptr) {
      if (queue.use_count() == 1) return;
      std::this_thread::sleep_for(kImporterPollInterval);
      continue;
    }
    // The queue's lock is not held here: handlers may push while an import runs.
    {
      // Readers never take this lock: they go on with the last commit meanwhile.
      std::scoped_lock writing(database->write_mu);
      import_entry(database->database, *entry);
      // The commit's merges replaced segment files: open the new state now, so that the
      // next search finds it ready and the replaced files are let go without waiting for it.
      if (Result<vorlane::Searcher> opened = database->database.open_searcher(); !opened.ok()) {
        logger().warn("{}", opened.error().to_string());
      }
    }
    // The import's threads have ended and left their arenas' memory free but resident;
    // a long-running server would otherwise keep its largest import's worth for good.
    ::malloc_trim(0);
  }
}

}  // namespace

std::string ImportStatus::display_text() const {
  struct Visitor {
    std::string operator()(const Queued&) const { return "queued"; }
    std::string operator()(const InProgress& s) const {
      return std::to_string(std::lround(double(s.fraction) * 100.0)) + "%";
    }
    std::string operator()(const Imported&) const { return "imported"; }
    std::string operator()(const Failed& s) const { return "failed (" + s.message + ")"; }
  };
  return std::visit(Visitor{}, value);
}

ImportStatus ImportQueueEntry::status() const {
  std::scoped_lock lock(mu_);
  return status_;
}

void ImportQueueEntry::set_status(ImportStatus status) {
  std::scoped_lock lock(mu_);
  status_ = std::move(status);
}

std::shared_ptr<ImportQueueEntry> ImportQueue::push(std::string path, bool remove_after_import) {
  auto entry = std::make_shared<ImportQueueEntry>(std::move(path), remove_after_import);
  std::scoped_lock lock(mu_);
  entries_.push_back(entry);
  return entry;
}

std::shared_ptr<ImportQueueEntry> ImportQueue::next() const {
  std::scoped_lock lock(mu_);
  for (const std::shared_ptr<ImportQueueEntry>& entry : entries_) {
    if (entry->status().is_queued()) return entry;
  }
  return nullptr;
}

void ImportQueue::clear() {
  std::scoped_lock lock(mu_);
  entries_.clear();
}

std::vector<std::shared_ptr<ImportQueueEntry>> ImportQueue::entries() const {
  std::scoped_lock lock(mu_);
  return entries_;
}

ProgressFn entry_progress(ImportQueueEntry& entry) {
  return [&entry, last = 0.0f](float fraction) mutable {
    if (fraction > last + kProgressStep) {
      entry.set_status(ImportStatus::InProgress{fraction});
      last = fraction;
    }
  };
}

void import_entry(const Database& database, ImportQueueEntry& entry) {
  logger().info("importing {}", vorlane::quoted(entry.path));
  entry.set_status(ImportStatus::InProgress{0.0f});
  const Result<ImportSummary> imported = file_import(database, entry.path, entry_progress(entry));
  if (imported.ok()) {
    entry.set_status(ImportStatus::Imported{*imported});
  } else {
    // The whole chain, as the command line prints it: "invalid zip archive" alone does not
    // say what to mend.
    entry.set_status(ImportStatus::Failed{imported.error().to_string()});
  }
  if (entry.remove_after_import) remove_imported_file(entry.path);
}

void spawn_importer(std::shared_ptr<SharedDatabase> database, std::shared_ptr<ImportQueue> queue) {
  // std::thread reports a failure to start by throwing; nothing else here throws.
  try {
    std::thread([database = std::move(database), queue = std::move(queue)] {
      try {
        run_importer(database, queue);
      } catch (const std::exception& e) {
        logger().error("importer thread stopped: {}", e.what());
      } catch (...) {
        logger().error("importer thread stopped");
      }
    }).detach();
  } catch (const std::system_error&) {
    VL_PANIC("failed to start importer thread");
  }
}

}  // namespace app
