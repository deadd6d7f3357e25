/*
 * Runs the import, clear, queue and export routes against a live server on the loopback address,
 * with its database and upload folder under a temporary directory. A request queues entries, and
 * the importer started by the fixture works through them in the background. Tests therefore wait
 * for every entry to end before they look at search totals, folders or the downloaded zip. The
 * path list parser is also checked alone, by a table without a server.
 */
#include "web/import_export.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "app/web/web_test_util.h"
#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_app::AppOk;
using testing_input::build_zip;
using testing_input::mastodon_create;
using testing_input::mastodon_note;
using testing_input::mastodon_outbox;
using testing_input::read_file;
using testing_input::read_zip_with_python;
using testing_input::ReadZipEntry;
using testing_input::run_generator;
using testing_input::twitter_tweet;
using testing_input::twitter_tweets_js;
using testing_input::write_file;
using testing_support::TempDir;

TEST(PathListTest, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"quoted path and file URL",
       "\"/home/me/My Archives/a.zip\"\r\nfile:///home/me/my%20archive.zip\n",
       {"/home/me/My Archives/a.zip", "/home/me/my archive.zip"}},
      {"blank lines and spaces", "\n   \n\t\r\n /a.zip \n\n", {"/a.zip"}},
      {"empty", "", {}},
      {"quotes of every kind",
       "'/a b.zip'\n`/c.tar.gz`\n\"'/d.zip'\"",
       {"/a b.zip", "/c.tar.gz", "/d.zip"}},
      {"quoted file URL", "'file:///x/%C3%A9t%C3%A9.zip'", {"/x/\xc3\xa9t\xc3\xa9.zip"}},
      // Only a line that names a URL is decoded.
      {"percent in a plain path", "/x/100%20.zip", {"/x/100%20.zip"}},
      // Decoding to bytes that are not UTF-8 keeps the text as written.
      {"undecodable escape", "file:///x/%FF.zip", {"/x/%FF.zip"}},
      {"other scheme", "smb://server/share/a%20b.zip", {"smb://server/share/a b.zip"}},
      {"file:// not at the start", "/x/file://y", {"/x/file://y"}},
      {"invalid UTF-8", "/x/\xff.zip", {"/x/\xef\xbf\xbd.zip"}},
      // A NUL would cut the name short where the system reads it: "/x/a" is another file.
      {"escaped NUL", "file:///x/a%00.zip", {"/x/a%00.zip"}},
      {"escaped NUL among other escapes", "file:///x/%C3%A9%00.zip", {"/x/%C3%A9%00.zip"}},
      {"NUL as sent", std::string("/x/a\0.zip", 9), {"/x/a\xef\xbf\xbd.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_path_list(c.body), c.paths);
  }
}

// Builds a zip whose outbox holds `posts` notes numbered from `first`, so mastodon_archive(10, 2)
// uses 10 and 11. Each note contains the word upload, which the tests search for to count what
// came in.
std::string mastodon_archive(uint64_t first, int posts) {
  std::vector<std::string> items;
  for (int i = 0; i < posts; ++i) {
    items.push_back(
        mastodon_create(mastodon_note(first + uint64_t(i), "2023-01-02T03:04:05Z", "upload word")));
  }
  return build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}});
}

std::string twitter_archive(uint64_t id) {
  return build_zip({{.name = "data/tweets.js",
                     .data = twitter_tweets_js(
                         {twitter_tweet(id, "Wed Oct 10 20:19:24 +0000 2018", "upload word")})}});
}

// A server over an empty database of its own, uploads going to a folder of the test.
class ImportExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    state_ = std::make_unique<State>(State::from_db(std::move(db).value(), uploads_));
    spawn_importer(state_->database, state_->queue);
    // Port 0 lets the system pick a free port, so the real number is known only once the server
    // listens; client() and raw() both depend on port_ being set here.
    server_ = std::make_unique<RunningServer>(*state_,
                                              std::vector<ListenAddress>{{"127.0.0.1", 0, false}});
    port_ = port_of(server_->wait_until_listening());
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The server was built on a reference to *state_, so it has to go first. The weak pointer is
    // taken while the state still exists and shows when the last owner lets go of the database,
    // which the importer shares. Waiting for that keeps the database from being in use when dir_
    // is destroyed after this method.
    server_.reset();
    const std::weak_ptr<SharedDatabase> db = state_->database;
    state_.reset();
    EXPECT_TRUE(wait_for([&] { return db.expired(); }));
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    return c;
  }

  // Sends `request` as it is on a connection of its own, then (with `close_write`) ends the
  // sending side, and returns everything the server answered until it closed the
  // connection. (The server answers nothing once the client has ended its side.)
  std::string raw(const std::string& request, bool close_write = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A recv that gets nothing for 20 seconds returns -1, which is reported below as a failure
    // instead of blocking the test for good.
    timeval deadline{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    // send may take only part of the bytes, so the loop goes on from `at`. MSG_NOSIGNAL matters
    // when the server closes early: without it the write would raise SIGPIPE and end the test
    // process, with it send returns -1 and the answer is still read.
    for (size_t at = 0; at < request.size();) {
      const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    ssize_t n;
    // recv returns 0 when the server closes, so requests sent here ask for Connection: close; on a
    // connection kept open the loop would run into the timeout.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      answer.append(buf, size_t(n));
    if (n < 0) ADD_FAILURE() << "recv: " << std::strerror(errno);
    ::close(fd);
    return answer;
  }

  std::vector<std::shared_ptr<ImportQueueEntry>> entries() const {
    return state_->queue->entries();
  }

  // Waits until every queued entry has ended; their display texts.
  std::vector<std::string> wait_for_imports() {
    // The entries are fetched again in every round, so one queued in the meantime is waited for
    // too. An empty queue passes at once, which means a test must have its entries queued before
    // it calls this.
    EXPECT_TRUE(wait_for([&] {
      for (const auto& entry : entries()) {
        // One copy of the status serves both checks, since the importer may move the entry from
        // queued to in progress between two reads.
        const ImportStatus status = entry->status();
        if (status.is_queued() || std::holds_alternative<ImportStatus::InProgress>(status.value)) {
          return false;
        }
      }
      return true;
    }));
    std::vector<std::string> texts;
    for (const auto& entry : entries())
      texts.push_back(entry->status().display_text());
    return texts;
  }

  // Returns -1 when the request fails or the answer has no total, a value no expected count
  // equals. The query goes into the URL as it is, so it must not need percent-encoding.
  int64_t search_total(const std::string& query) {
    httplib::Result r = client().Post("/search?q=" + query);
    EXPECT_TRUE(r);
    if (!r) return -1;
    const rapidjson::Document doc = parse_json(r->body);
    if (!doc.IsObject() || !doc.HasMember("total")) return -1;
    return doc["total"].GetInt64();
  }

  // Declared first because uploads_ is built from it and because members are destroyed in reverse
  // order, so the directory outlives the server and the state.
  TempDir dir_;
  fs::path uploads_ = dir_ / "config" / "fennrake" / "uploads";
  std::unique_ptr<State> state_;
  std::unique_ptr<RunningServer> server_;
  uint16_t port_ = 0;
};

TEST_F(ImportExportTest, PathListQueuesPlainPaths) {
  const fs::path archive = dir_ / "my archive.zip";
  write_file(archive, mastodon_archive(1, 3));
  // Replaces the first blank in the whole path, which is the one in the file name as long as the
  // temporary directory has none. The parser must turn %20 back into a blank for the entry to
  // equal archive.string().
  std::string url = archive.string();
  url.replace(url.find(' '), 1, "%20");
  const std::string body =
      "\"" + (dir_ / "missing.zip").string() + "\"\r\n\r\n   \r\nfile://" + url + "\n";
  const httplib::Result r = client().Post("/import", body, "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(r->body, "k");
  // The missing file is queued like the other; its failure shows only later, in the entry's
  // status. The flag is false for both, as these are the user's own files and not stored copies.
  std::vector<std::pair<std::string, bool>> queued;
  for (const auto& entry : entries())
    queued.emplace_back(entry->path, entry->remove_after_import);
  EXPECT_THAT(queued, ElementsAre(std::pair{(dir_ / "missing.zip").string(), false},
                                  std::pair{archive.string(), false}));
  const std::vector<std::string> statuses = wait_for_imports();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_THAT(statuses[0], ::testing::StartsWith("failed ("));
  EXPECT_EQ(statuses[1], "imported");
  // A path import leaves the user's file where it is.
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(search_total("upload"), 3);

  // An empty list queues nothing.
  state_->queue->clear();
  EXPECT_EQ(client().Post("/import", "", "text/plain")->body, "k");
  EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(ImportExportTest, ContentTypesAndRefusals) {
  struct Case {
    const char* name;
    std::string headers;  // request headers after Host
    int status;
  };
  // Without bodies: a refused request's body is never read.
  const Case cases[] = {
      {"json", "Content-Type: application/json\r\n", 500},
      {"no type", "", 500},
      {"not a MIME type", "Content-Type: text\r\n", 500},
      {"multipart without boundary", "Content-Type: multipart/form-data\r\n", 500},
      {"multipart, odd case, no boundary", "Content-Type: Multipart/Form-Data\r\n", 500},
      {"cross-site path list", "Content-Type: text/plain\r\nOrigin: https://evil.example\r\n", 403},
      {"cross-site upload", "Content-Type: multipart/form-data; boundary=x\r\nOrigin: null\r\n",
       403},
      {"path list", "Content-Type: text/plain\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw("POST /import HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "));
    EXPECT_THAT(answer, ::testing::HasSubstr(c.status == 200 ? "Content-Length: 1\r\n"
                                                             : "Content-Length: 0\r\n"));
  }
  // Neither the refusals nor the accepted but empty path list leave a trace: no entry is queued,
  // and the upload folder stays absent until a file comes in.
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_FALSE(fs::exists(uploads_));

  // A multipart type the framework does not take for one reaches the upload too, and a
  // client cannot pass a type of its own under the name the server keeps it under.
  const std::string body =
      "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n"
      "data\r\n--x--\r\n";
  // If the server took the client's Fennrake-Multipart-Content-Type header at its word, text/plain
  // would make the body a path list, and the entries would be lines of it instead of a file in
  // uploads_.
  for (const char* type : {"Multipart/Form-Data; boundary=x", "multipart/form-data; boundary=x"}) {
    SCOPED_TRACE(type);
    const std::string answer =
        raw("POST /import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(type) +
            "\r\nFennrake-Multipart-Content-Type: text/plain\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nk"));
  }
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->path, (uploads_ / "a.zip").string());
  // The first file may have been imported and removed by then, freeing its name.
  EXPECT_THAT(entries()[1]->path,
              ::testing::AnyOf((uploads_ / "a.zip").string(), (uploads_ / "a-1.zip").string()));
}

TEST_F(ImportExportTest, UploadsAreStoredQueuedImportedAndRemoved) {
  // The note part has no file name, so it is neither stored nor queued. Both files are called
  // archive.zip, which makes the second one archive-1.zip, and the entries keep the order of the
  // parts.
  httplib::MultipartFormDataItems items = {
      {"file", mastodon_archive(1, 2), "archive.zip", "application/zip"},
      {"note", "not a file", "", ""},
      {"file", twitter_archive(77), "archive.zip", "application/zip"},
  };
  const httplib::Result r = client().Post("/import", items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "k");
  std::vector<std::pair<std::string, bool>> queued;
  for (const auto& entry : entries())
    queued.emplace_back(entry->path, entry->remove_after_import);
  EXPECT_THAT(queued, ElementsAre(std::pair{(uploads_ / "archive.zip").string(), true},
                                  std::pair{(uploads_ / "archive-1.zip").string(), true}));
  EXPECT_THAT(wait_for_imports(), ElementsAre("imported", "imported"));
  EXPECT_EQ(search_total("upload"), 3);
  EXPECT_EQ(search_total("source_type:twitter"), 1);
  // Uploaded copies do not stay once imported.
  EXPECT_TRUE(fs::is_empty(uploads_));
}

TEST_F(ImportExportTest, ABodyCutShortKeepsThePartsAlreadyStored) {
  const std::string archive = mastodon_archive(10, 2);
  // The first part is complete, since a delimiter follows it. The second stops halfway through its
  // archive with no delimiter at all.
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"first.zip\"\r\n\r\n" +
      archive +
      "\r\n--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"second.zip\"\r\n\r\n" +
      archive.substr(0, archive.size() / 2);
  // Content-Length promises 1000 bytes more than are sent, so the server still expects content
  // when the sending side ends. The return value is dropped because no answer comes in this case.
  raw("POST /import HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
          std::to_string(body.size() + 1000) + "\r\n\r\n" + body,
      /*close_write=*/true);
  EXPECT_THAT(wait_for_imports(), ElementsAre("imported"));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]->path, (uploads_ / "first.zip").string());
  EXPECT_EQ(search_total("upload"), 2);
  // The half-written file is not kept either.
  EXPECT_TRUE(wait_for([&] { return fs::is_empty(uploads_); }));
}

TEST_F(ImportExportTest, HostileFileNamesStayInTheUploadFolder) {
  // In turn: a climb out of the folder, an absolute path, a name of 4004 bytes, far beyond the 255
  // that common Linux file systems allow, bytes that are not UTF-8, and a climb written with
  // backslashes.
  const std::vector<std::string> names = {"../../x", "/tmp/absolute-fennrake-test.zip",
                                          std::string(4000, 'n') + ".zip", "bad\xff\xfe.zip",
                                          "..\\..\\win.zip"};
  httplib::MultipartFormDataItems items;
  for (const std::string& name : names) {
    items.push_back({"file", "not an archive", name, "application/zip"});
  }
  const httplib::Result r = client().Post("/import", items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(entries().size(), names.size());
  for (const auto& entry : entries()) {
    EXPECT_EQ(fs::path(entry->path).parent_path(), uploads_) << entry->path;
  }
  // Just the last component survives, with slash and backslash both counted as separators: ../../x
  // becomes x and ..\..\win.zip becomes win.zip.
  EXPECT_EQ(fs::path(entries()[0]->path).filename(), "x");
  EXPECT_EQ(fs::path(entries()[4]->path).filename(), "win.zip");
  const std::vector<std::string> statuses = wait_for_imports();
  EXPECT_EQ(statuses.size(), names.size());
  // Nothing but the database and the (now empty) upload folder under the test folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    // The first component of the relative path tells the trees apart: db may hold any file, config
    // only directories. This also shows that uploads which are no archives are removed after their
    // import.
    const fs::path relative = fs::relative(entry.path(), dir_.path());
    EXPECT_TRUE(*relative.begin() == "db" || *relative.begin() == "config") << relative;
    if (*relative.begin() == "config") {
      EXPECT_TRUE(entry.is_directory()) << relative;
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute-fennrake-test.zip"));
}

TEST_F(ImportExportTest, ClearEmptiesTheDatabaseWhichStaysUsable) {
  write_file(dir_ / "a.zip", mastodon_archive(1, 4));
  ASSERT_EQ(client().Post("/import", (dir_ / "a.zip").string(), "text/plain")->status, 200);
  wait_for_imports();
  ASSERT_EQ(search_total(""), 4);

  // Not from another site's page.
  const httplib::Result refused =
      client().Post("/clear", httplib::Headers{{"Origin", "https://evil.example"}}, "", "");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(search_total(""), 4);

  const httplib::Result r = client().Post("/clear");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(search_total(""), 0);

  write_file(dir_ / "b.zip", twitter_archive(5));
  ASSERT_EQ(client().Post("/import", (dir_ / "b.zip").string(), "text/plain")->status, 200);
  // Two texts, because /clear empties the database but leaves the import queue alone: the ended
  // entry for a.zip is still listed first.
  EXPECT_THAT(wait_for_imports(), ElementsAre("imported", "imported"));
  EXPECT_EQ(search_total(""), 1);
}

TEST_F(ImportExportTest, DeletingTheImportQueue) {
  state_->queue->push("/nonexistent/a.zip", false);
  wait_for_imports();
  ASSERT_EQ(entries().size(), 1u);
  const httplib::Result refused =
      client().Delete("/import_queue", httplib::Headers{{"Origin", "https://evil.example"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(entries().size(), 1u);
  const httplib::Result r = client().Delete("/import_queue");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(r->body, "");
  EXPECT_THAT(entries(), IsEmpty());
}

// The stored `source` records of every post, by source type code.
std::map<uint64_t, std::multiset<std::string>> stored_records(const Database& db) {
  // Multisets ignore order but keep count, so equal records must be present equally often on both
  // sides, whatever order search and export use.
  std::map<uint64_t, std::multiset<std::string>> out;
  // The empty query returns every post up to the limit of 100000; records beyond it would be
  // missing here. The caller should hold the database lock, as this reads the Database directly.
  Result<SearchResult> all = db.search("", 0, 100000, Sort());
  EXPECT_THAT(all, AppOk());
  if (!all.ok()) return out;
  for (const vorlane::VorlaneDocument& post : all->posts) {
    const vorlane::OwnedValue* type = post.get_first(schema().source_type);
    const vorlane::OwnedValue* source = post.get_first(schema().source);
    if (type != nullptr && source != nullptr) out[*type->as_u64()].insert(*source->as_str());
  }
  return out;
}

// Splits at line feeds and insists that the last line has one too: "a\nb\n" gives a and b, while
// "a\nb" gives a and a failure. Empty text gives an empty set.
std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its line feed";
      break;
    }
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Generated archives with media, uploaded through the page's route, come back whole from
// the export download.
TEST_F(ImportExportTest, ExportDownloadHoldsEveryRecordAndMediaFile) {
  httplib::MultipartFormDataItems items;
  for (const char* kind : {"mastodon-zip", "twitter-tweets"}) {
    const fs::path archive = dir_ / (std::string(kind) + ".zip");
    // With 12 posts and media on every second one, each archive should carry at least 6 files, the
    // count the last checks expect.
    std::vector<std::string> args = {kind, archive.string(), "--posts", "12", "--media-every", "2"};
    if (std::string_view(kind) == "mastodon-zip") args.push_back("--absolute-media-urls");
    ASSERT_TRUE(run_generator(args));
    items.push_back({"file", read_file(archive), archive.filename().string(), "application/zip"});
  }
  ASSERT_EQ(client().Post("/import", items)->status, 200);
  ASSERT_THAT(wait_for_imports(), ElementsAre("imported", "imported"));

  // The file name holds the time of the request, and the clock may pass into the next second
  // before the answer comes, so a name made from either end is accepted.
  const std::time_t before = std::time(nullptr);
  const httplib::Result r = client().Get("/export");
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
  const std::string disposition = r->get_header_value("Content-Disposition");
  EXPECT_THAT(disposition,
              ::testing::MatchesRegex("attachment; filename=\"fennrake-archive-[0-9]{4}-[0-9]{2}-"
                                      "[0-9]{2}--[0-9]{2}-[0-9]{2}-[0-9]{2}\\.zip\""));
  EXPECT_THAT(disposition, ::testing::AnyOf(::testing::HasSubstr(export_file_name(before)),
                                            ::testing::HasSubstr(export_file_name(after))));

  write_file(dir_ / "export.zip", r->body);
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ReadZipEntry> entries,
                           read_zip_with_python(dir_ / "export.zip"));
  // Held to the end of the test, because the records and attachments are read from the Database
  // directly while the server and the importer still share it. A request sent below this line
  // could block on the same mutex.
  std::scoped_lock lock(state_->database->mu);
  const Database& db = state_->database->database;
  const std::map<uint64_t, std::multiset<std::string>> records = stored_records(db);
  const std::map<std::string, uint64_t> line_files = {
      {"fennrake-export/activitypub.jsonlines", kSourceTypeMastodon},
      {"fennrake-export/twitter.jsonlines", kSourceTypeTwitter}};
  std::map<std::string, size_t> media;  // per source
  // Counted because the loop would pass over a line file that is absent from the zip without
  // noticing.
  size_t line_files_seen = 0;
  for (const ReadZipEntry& e : entries) {
    SCOPED_TRACE(e.name);
    if (const auto it = line_files.find(e.name); it != line_files.end()) {
      ++line_files_seen;
      EXPECT_EQ(lines_of(e.data), records.at(it->second));
      continue;
    }
    constexpr std::string_view kAttachments = "fennrake-export/attachments/";
    if (e.dir || !e.name.starts_with(kAttachments)) continue;
    // Splits at the first slash only, so attachments/mastodon/a/b.png gives the source mastodon
    // and the name a/b.png, which is the pair get_attachment takes.
    const std::string rest = e.name.substr(kAttachments.size());
    const std::string source = rest.substr(0, rest.find('/'));
    const std::string name = rest.substr(source.size() + 1);
    ASSERT_APP_OK_AND_ASSIGN(const vorlane::Bytes stored, db.get_attachment(source, name));
    EXPECT_EQ(e.data, std::string(vorlane::as_string_view(stored)));
    ++media[source];
  }
  EXPECT_EQ(line_files_seen, 2u);
  EXPECT_EQ(records.at(kSourceTypeMastodon).size(), 12u);
  EXPECT_GE(media["mastodon"], 6u);
  EXPECT_GE(media["twitter"], 6u);
}

}  // namespace
}  // namespace app
