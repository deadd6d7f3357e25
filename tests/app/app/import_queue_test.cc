/*
 * Tests the import queue alone, then together with a running importer. The first tests drive
 * status texts, next(), clear() and progress by hand on one thread. The ImporterTest fixture
 * starts an importer that shares a database and a queue with the test; tests push entries and poll
 * their status with wait_for(). Holding write_mu keeps the importer at the point before an import,
 * so a test can arrange or inspect the queue in the meantime, and the lock has to be released
 * before waiting for a result.
 */
#include "app/import_queue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/input/input_test_util.h"
#include "db/database.h"
#include "input/import.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing::ElementsAre;
using testing_input::AppOk;
using testing_input::build_zip;
using testing_input::mastodon_create;
using testing_input::mastodon_note;
using testing_input::mastodon_outbox;
using testing_input::write_file;
using testing_support::TempDir;

// Polls `done` until it holds or a generous deadline passes; false on the deadline.
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tried before the clock, so one that already holds succeeds however late the
  // check runs.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Queued and in-progress entries are unfinished; a failure counts as finished, so tests check the
// text afterwards.
bool finished(const ImportQueueEntry& entry) {
  const ImportStatus status = entry.status();
  return std::holds_alternative<ImportStatus::Imported>(status.value) ||
         std::holds_alternative<ImportStatus::Failed>(status.value);
}

// Percentages round to the nearest whole number: 0.004 shows as "0%" and 0.996 as "100%", so
// "100%" does not yet mean imported.
TEST(ImportStatusTest, DisplayTexts) {
  const std::vector<std::pair<ImportStatus, std::string>> cases = {
      {ImportStatus::Queued{}, "queued"},
      {ImportStatus::InProgress{0.0f}, "0%"},
      {ImportStatus::InProgress{0.37f}, "37%"},
      {ImportStatus::InProgress{0.004f}, "0%"},
      {ImportStatus::InProgress{0.996f}, "100%"},
      {ImportStatus::InProgress{1.0f}, "100%"},
      {ImportStatus::Imported{}, "imported"},
      {ImportStatus::Failed{"could not detect archive type \"x\""},
       "failed (could not detect archive type \"x\")"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(status.display_text(), text);
  }
}

// Each next() skips the entries that have left the queued state, whether imported, running or
// failed.
TEST(ImportQueueTest, NextIsTheOldestQueuedEntryAndClearOnlyForgets) {
  ImportQueue queue;
  EXPECT_EQ(queue.next(), nullptr);
  const auto a = queue.push("a.zip", false);
  const auto b = queue.push("b.zip", true);
  const auto c = queue.push("c.zip", false);
  EXPECT_EQ(a->status().display_text(), "queued");
  EXPECT_TRUE(b->remove_after_import);
  EXPECT_EQ(queue.next(), a);
  a->set_status(ImportStatus::Imported{});
  EXPECT_EQ(queue.next(), b);
  b->set_status(ImportStatus::InProgress{0.5f});
  EXPECT_EQ(queue.next(), c);
  c->set_status(ImportStatus::Failed{"broken"});
  EXPECT_EQ(queue.next(), nullptr);
  EXPECT_THAT(queue.entries(), ElementsAre(a, b, c)) << "finished entries stay listed";

  queue.clear();
  EXPECT_TRUE(queue.entries().empty());
  EXPECT_EQ(queue.next(), nullptr);
  EXPECT_EQ(b->status().display_text(), "50%") << "an entry held elsewhere lives on";
  const auto d = queue.push("d.zip", false);
  EXPECT_EQ(queue.next(), d);
}

TEST(EntryProgressTest, PublishesOnlyStepsOfMoreThanOnePercent) {
  struct Case {
    std::vector<float> fractions;
    std::vector<std::string> texts;  // the status after each fraction
    std::vector<float> published;    // the fraction stored after each
  };
  // In the first row 0.005 is too small a step from the starting 0.0, 0.012 is published, and
  // 0.018 is only 0.006 further, so the text stays "1%" where 0.018 itself would round to 2%.
  const std::vector<Case> cases = {
      {{0.005f, 0.012f, 0.018f, 0.5f}, {"0%", "1%", "1%", "50%"}, {0.0f, 0.012f, 0.012f, 0.5f}},
      {{0.005f, 0.02f, 0.025f, 0.04f}, {"0%", "2%", "2%", "4%"}, {0.0f, 0.02f, 0.02f, 0.04f}},
      // Going back is never published, nor is a step of less than 0.01.
      {{0.5f, 0.2f, 0.505f, 0.52f}, {"50%", "50%", "50%", "52%"}, {0.5f, 0.5f, 0.5f, 0.52f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fractions));
    ImportQueueEntry entry("x.zip", false);
    entry.set_status(ImportStatus::InProgress{0.0f});
    const ProgressFn progress = entry_progress(entry);
    for (size_t i = 0; i < c.fractions.size(); ++i) {
      progress(c.fractions[i]);
      const ImportStatus status = entry.status();
      EXPECT_EQ(status.display_text(), c.texts[i]);
      const auto* in_progress = std::get_if<ImportStatus::InProgress>(&status.value);
      ASSERT_NE(in_progress, nullptr);
      // Exact float comparison works here, because a published fraction is stored unchanged.
      EXPECT_EQ(in_progress->fraction, c.published[i]);
    }
  }
}

// A running importer over a fresh database; the test may hold the database's write lock
// to keep it from starting an import.
class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    db_ = std::make_shared<SharedDatabase>(std::move(db).value());
    queue_ = std::make_shared<ImportQueue>();
    spawn_importer(db_, queue_);
  }

  void TearDown() override {
    // The importer ends once the queue is only its own, and lets go of the database.
    queue_.reset();
    // Waiting here also keeps the importer from using the database folder after dir_ is destroyed.
    EXPECT_TRUE(wait_for([&] { return db_.use_count() == 1; }));
  }

  // A Mastodon archive with one post per number.
  std::string archive(const std::string& name, const std::vector<uint64_t>& posts) {
    std::vector<std::string> items;
    for (uint64_t n : posts)
      items.push_back(mastodon_create(mastodon_note(n, "2022-11-05T12:34:56Z", "post")));
    const std::filesystem::path path = dir_ / name;
    // The archive is written before its path is returned, and so before a test can push it.
    write_file(path, build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}}));
    return path.string();
  }

  uint64_t stored_posts() {
    std::shared_lock reading(db_->mu);
    Result<SearchResult> found = db_->database.search("", 0, 1000, Sort());
    EXPECT_THAT(found, AppOk());
    // A failed search has already been reported above; the caller then gets 0.
    return found.ok() ? found->total : 0;
  }

  TempDir dir_;
  std::shared_ptr<SharedDatabase> db_;
  std::shared_ptr<ImportQueue> queue_;
};

TEST_F(ImporterTest, ImportsTheOldestFirstAndKeepsFinishedEntriesListed) {
  std::shared_ptr<ImportQueueEntry> a;
  std::shared_ptr<ImportQueueEntry> b;
  {
    // With the lock held, a cannot finish before b is pushed, so the counts below describe a fixed
    // moment.
    std::scoped_lock hold(db_->write_mu);
    a = queue_->push(archive("a.zip", {1, 2}), false);
    b = queue_->push(archive("b.zip", {3}), false);
    // Listed, held here and taken by the importer, which now waits for the lock.
    ASSERT_TRUE(wait_for([&] { return a.use_count() == 3; }));
    // Two owners, the queue's list and b itself: the importer has not taken it while it is busy
    // with a.
    EXPECT_EQ(b.use_count(), 2);
    EXPECT_EQ(b->status().display_text(), "queued");
  }
  ASSERT_TRUE(wait_for([&] { return finished(*a) && finished(*b); }));
  EXPECT_EQ(a->status().display_text(), "imported");
  EXPECT_EQ(b->status().display_text(), "imported");
  EXPECT_THAT(queue_->entries(), ElementsAre(a, b));
  EXPECT_EQ(stored_posts(), 3u);
  EXPECT_TRUE(std::filesystem::exists(a->path)) << "only flagged files are deleted";
}

// The count of 3 shows that the importer already owns the entry, so clear() comes after it was
// taken but before its import can begin. The importer's own reference then carries the entry
// through: its two posts are stored, the status is set and the flagged file is deleted.
TEST_F(ImporterTest, ClearDuringAnImportLetsItFinishAndDeleteItsFile) {
  std::shared_ptr<ImportQueueEntry> entry;
  {
    std::scoped_lock hold(db_->write_mu);
    entry = queue_->push(archive("upload.zip", {1, 2}), true);
    ASSERT_TRUE(wait_for([&] { return entry.use_count() == 3; }));
    queue_->clear();
    EXPECT_TRUE(queue_->entries().empty());
  }
  // The status is set before the file is deleted: wait for both.
  ASSERT_TRUE(wait_for([&] { return finished(*entry) && !std::filesystem::exists(entry->path); }));
  EXPECT_EQ(entry->status().display_text(), "imported");
  EXPECT_TRUE(queue_->entries().empty());
  EXPECT_EQ(stored_posts(), 2u);
}

// The expected texts are obtained by running file_import() directly on the same two paths, so most
// of the wording of the driver's errors is not fixed here. Of the three entries, the missing one
// is not flagged, while the broken and the good one are, and both of their files must disappear.
TEST_F(ImporterTest, FailuresShowTheDriversMessageAndFlaggedFilesGoWhateverTheOutcome) {
  const std::string absent = (dir_ / "absent.zip").string();
  const std::string broken = (dir_ / "broken.zip").string();
  write_file(broken, "not a zip");
  std::string absent_message;
  std::string broken_message;
  {
    // Taken because file_import() uses the database the importer also has; released before the
    // pushes, whose imports need it.
    std::scoped_lock hold(db_->write_mu);
    Result<ImportSummary> r = file_import(db_->database, absent, {});
    ASSERT_FALSE(r.ok());
    absent_message = r.error().to_string();
    r = file_import(db_->database, broken, {});
    ASSERT_FALSE(r.ok());
    broken_message = r.error().to_string();
  }
  const auto missing = queue_->push(absent, false);
  const auto failed = queue_->push(broken, true);
  const auto good = queue_->push(archive("good.zip", {5}), true);
  // Statuses are set before flagged files are deleted: wait for both.
  ASSERT_TRUE(wait_for([&] {
    return finished(*missing) && finished(*failed) && finished(*good) &&
           !std::filesystem::exists(broken) && !std::filesystem::exists(good->path);
  }));
  EXPECT_EQ(missing->status().display_text(), "failed (" + absent_message + ")");
  EXPECT_EQ(failed->status().display_text(), "failed (" + broken_message + ")");
  // The reader's reason, not only "invalid zip archive".
  EXPECT_THAT(broken_message, ::testing::StartsWith("invalid zip archive: "));
  EXPECT_GT(broken_message.size(), std::string("invalid zip archive: ").size());
  EXPECT_EQ(good->status().display_text(), "imported");
  // Only good.zip holds a readable post; the two failures add nothing.
  EXPECT_EQ(stored_posts(), 1u);
}

// A FIFO never gets a writer here: opening it for reading without care would block the
// importer, holding the database, for good.
TEST_F(ImporterTest, AFifoOrFolderFailsAtOnceAndTheNextArchiveIsImported) {
  const std::filesystem::path fifo = dir_ / "x.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path folder = dir_ / "folder.zip";
  std::filesystem::create_directory(folder);
  // Both bad entries go ahead of good.zip, so the test can only pass if the importer gets beyond
  // them.
  const auto from_fifo = queue_->push(fifo.string(), false);
  const auto from_folder = queue_->push(folder.string(), false);
  const auto good = queue_->push(archive("good.zip", {7}), false);
  // from_folder need not be waited for: entries are handled in the order they were pushed, so once
  // good is finished the folder before it is too.
  ASSERT_TRUE(wait_for([&] { return finished(*from_fifo) && finished(*good); }));
  EXPECT_EQ(from_fifo->status().display_text(),
            "failed (failed to open \"" + fifo.string() + "\": not a regular file)");
  EXPECT_THAT(from_folder->status().display_text(),
              ::testing::StartsWith("failed (failed to open"));
  EXPECT_EQ(good->status().display_text(), "imported");
  EXPECT_EQ(stored_posts(), 1u);
  EXPECT_TRUE(std::filesystem::exists(fifo)) << "an entry not flagged keeps its path";
}

}  // namespace
}  // namespace app
