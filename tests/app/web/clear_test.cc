// Clearing the database while reads and an import go on: the one operation that holds
// readers off.
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/input/input_test_util.h"
#include "app/web/web_test_util.h"
#include "input/import.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_app::AppOk;
using testing_input::build_zip;
using testing_input::mastodon_create;
using testing_input::mastodon_note;
using testing_input::mastodon_outbox;
using testing_input::write_file;
using testing_support::TempDir;

// The lines of /proc/self/maps that map a deleted file below `dir`.
std::vector<std::string> deleted_mappings_below(const std::filesystem::path& dir) {
  // The server runs inside the test process, so its mappings are listed here. Linux marks a
  // mapping whose file was unlinked with "(deleted)". The slash after `dir` keeps a sibling such
  // as "db2" from matching "db".
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(dir.string() + "/") != std::string::npos && line.ends_with("(deleted)")) {
      found.push_back(line);
    }
  }
  return found;
}

// Runs the server and the importer thread in the test process, over one State that the tests can
// reach into, for example to hold its locks.
class ClearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    std::vector<std::string> items;
    for (uint64_t n = 1; n <= 30; ++n) {
      items.push_back(mastodon_create(mastodon_note(n, "2023-01-02T03:04:05Z", "kept word")));
    }
    write_file(dir_ / "a.zip",
               build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}}));
    // Imported directly, before the State takes over the database, so the 30 posts are there when
    // the server starts.
    ASSERT_THAT(file_import(*db, dir_ / "a.zip", {}), AppOk());
    state_ = std::make_unique<State>(State::from_db(std::move(db).value(), dir_ / "uploads"));
    spawn_importer(state_->database, state_->queue);
    server_ = std::make_unique<RunningServer>(*state_,
                                              std::vector<ListenAddress>{{"127.0.0.1", 0, false}});
    port_ = port_of(server_->wait_until_listening());
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The server refers to *state_, so it goes first. The weak pointer then shows when the last
    // owner, including the importer, has let go of the database; only after that may the folder
    // go.
    server_.reset();
    const std::weak_ptr<SharedDatabase> db = state_->database;
    state_.reset();
    EXPECT_TRUE(wait_for([&] { return db.expired(); }));
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c;
  }
  // Gives -1 when the request fails or the answer has no total, which cannot be mistaken for a
  // count.
  int64_t search_total(const std::string& query) {
    const httplib::Result r = client().Post("/search?q=" + query);
    EXPECT_TRUE(r);
    if (!r) return -1;
    const rapidjson::Document doc = parse_json(r->body);
    return doc.IsObject() && doc.HasMember("total") ? doc["total"].GetInt64() : -1;
  }

  TempDir dir_;
  std::unique_ptr<State> state_;
  std::unique_ptr<RunningServer> server_;
  uint16_t port_ = 0;
};

// A clear asked for during an import waits for it to end; searches meanwhile answer from
// the last commit. Afterwards no reader is left on the deleted index files.
TEST_F(ClearTest, WaitsForTheImportWhileSearchesGoOnAndLeavesNoReaderOnDeletedFiles) {
  ASSERT_EQ(search_total("word"), 30);
  // Stands in for a running import: no archive is being read, but the clear has to wait for this
  // lock.
  std::unique_lock importing(state_->database->write_mu);
  httplib::Client clearing = client();
  std::future<httplib::Result> cleared =
      std::async(std::launch::async, [&] { return clearing.Post("/clear"); });
  // EXPECT rather than ASSERT matters while the lock is held. Leaving the test here would destroy
  // `cleared` before `importing`, and the destructor of a future from std::async waits for its
  // task, which is itself waiting for the lock.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(search_total("word"), 30);
    EXPECT_EQ(client().Get("/status")->status, 200);
  }
  // A wait of zero only polls: after ten answered requests the clear must still be pending.
  EXPECT_EQ(cleared.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the clear did not wait for the import";
  // Must come before get(), which would otherwise wait for a clear that cannot go on.
  importing.unlock();
  const httplib::Result r = cleared.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(search_total("word"), 0);
  EXPECT_EQ(search_total(""), 0);
  EXPECT_THAT(deleted_mappings_below(dir_ / "db"), ::testing::IsEmpty());

  // The cleared database takes new posts, and the next search sees them.
  std::vector<std::string> items = {
      mastodon_create(mastodon_note(99, "2023-02-02T03:04:05Z", "fresh word"))};
  write_file(dir_ / "b.zip", build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}}));
  const std::shared_ptr<ImportQueueEntry> entry =
      state_->queue->push((dir_ / "b.zip").string(), false);
  // push() only queues the archive and the importer works on its own thread, so the test polls the
  // entry until it is done.
  ASSERT_TRUE(wait_for([&] { return entry->status().display_text() == "imported"; }))
      << entry->status().display_text();
  EXPECT_EQ(search_total("fresh"), 1);
}

}  // namespace
}  // namespace app
