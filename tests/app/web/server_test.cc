/*
 * Runs the web server over real sockets and checks what a client sees: status, headers, JSON and
 * files. WebServerTest builds one database, State, importer and server for the whole suite, and
 * its tests talk to them through short-lived httplib clients, reaching into State where they need
 * the queue, the write lock or the attachments directory. Because that state is shared, a test
 * that queues an import clears the queue again, and a post it adds stays for the tests after it.
 * The listen tests at the end resolve addresses or start servers of their own on a fresh State for
 * each test.
 */
#include "web/server.h"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "app/web/web_test_util.h"
#include "input/import.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using testing_app::AppErrorWith;
using testing_app::AppOk;
using testing_app::LogCapture;
using testing_input::build_zip;
using testing_input::mastodon_create;
using testing_input::mastodon_note;
using testing_input::mastodon_outbox;
using testing_input::twitter_tweet;
using testing_input::twitter_tweets_js;
using testing_input::write_file;
using testing_support::TempDir;

// One server for the suite over a database of 60 Mastodon posts (50 of them say "fifty")
// from 2022-11-05 on, one a day, and two tweets.
class WebServerTest : public ::testing::Test {
 protected:
  // The order is fixed: both archives are imported while db is still a local, then State takes the
  // database over, then the importer and the server start on that State. Tests therefore begin
  // with the data already committed.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Result<Database> db = Database::open(*dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    std::vector<std::string> items;
    for (uint64_t n = 1; n <= 60; ++n) {
      char published[32];
      // Months are cut to 28 days so that each date is valid: n = 1 gives 2022-01-01, n = 29 gives
      // 2022-02-01 and n = 60 gives 2022-03-04. The sort test relies on the first and last of
      // these.
      std::snprintf(published, sizeof published, "2022-%02d-%02dT12:00:00Z", int(1 + (n - 1) / 28),
                    int(1 + (n - 1) % 28));
      // All 60 bodies contain "post" and the first 50 also "fifty", which gives the paging and
      // count tests two known totals.
      items.push_back(mastodon_create(
          mastodon_note(n, published, n <= 50 ? "post fifty " + std::to_string(n) : "post")));
    }
    write_file(*dir_ / "m.zip",
               build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}}));
    write_file(
        *dir_ / "t.zip",
        build_zip({{.name = "data/tweets.js",
                    .data = twitter_tweets_js(
                        {twitter_tweet(1001, "Wed Oct 10 20:19:24 +0000 2018", "tweet one"),
                         twitter_tweet(1002, "Wed Oct 10 21:19:24 +0000 2018", "tweet two")})}}));
    ASSERT_THAT(file_import(*db, *dir_ / "m.zip", {}), AppOk());
    ASSERT_THAT(file_import(*db, *dir_ / "t.zip", {}), AppOk());
    state_ = new State(State::from_db(std::move(db).value()));
    spawn_importer(state_->database, state_->queue);
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
    // port is known only from the URL that wait_until_listening returns.
    server_ = new RunningServer(*state_, {{"127.0.0.1", 0, false}});
    url_ = new std::string(server_->wait_until_listening());
    ASSERT_FALSE(url_->empty());
  }
  // Teardown goes from user to used: the server first, since it works on the State, and the
  // directory last, since the database files lie in it.
  static void TearDownTestSuite() {
    delete server_;
    // A weak pointer watches the database without keeping it alive. It must be taken before the
    // State is deleted, and the wait below keeps the directory in place until the importer thread
    // has let go.
    const std::weak_ptr<SharedDatabase> db = state_->database;
    delete state_;
    // The importer ends once the queue is only its own, and lets go of the database.
    EXPECT_TRUE(wait_for([&] { return db.expired(); }));
    delete url_;
    delete dir_;
  }

  // Each call makes a new client and so a new connection. A test that wants several requests on
  // one connection keeps the returned client in a variable.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_of(*url_));
    c.set_read_timeout(20, 0);
    c.set_url_encode(false);  // the targets here are written encoded
    return c;
  }
  // The query string must come percent-encoded already. Use this for searches expected to answer
  // 200; tests of other statuses call the client directly.
  rapidjson::Document search(const std::string& query_string) {
    httplib::Result r = client().Post("/search?" + query_string);
    EXPECT_TRUE(r);
    // ASSERT macros cannot be used in a function that returns a value, so a failed request yields
    // a JSON null, which callers can catch with IsObject.
    if (!r) return parse_json("null");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript");
    return parse_json(r->body);
  }

  // Static because googletest creates a new fixture object for each test, while these have to
  // outlive all of them.
  static TempDir* dir_;
  static State* state_;
  static RunningServer* server_;
  static std::string* url_;
};

TempDir* WebServerTest::dir_ = nullptr;
State* WebServerTest::state_ = nullptr;
RunningServer* WebServerTest::server_ = nullptr;
std::string* WebServerTest::url_ = nullptr;

TEST_F(WebServerTest, PublishesItsRealAddress) {
  EXPECT_THAT(*url_, ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_NE(port_of(*url_), 0);
}

// Status and headers of every route and of the refusals, with any method.
TEST_F(WebServerTest, StatusTable) {
  struct Case {
    const char* method;
    std::string target;
    int status;
    const char* content_type;  // "" for an empty body
    // The default lets most rows leave out the headers. A Host given here takes the place of the
    // one the client would send.
    httplib::Headers headers = {};
  };
  // Two refusals of a query look alike to the client but differ in kind: 400 means the record
  // could not be read, for instance without q or with q twice, and 403 means that Host or Origin
  // was not accepted. The row with the server's own origin shows that sending an Origin is not
  // refused as such.
  const Case cases[] = {
      {"GET", "/", 200, "text/html"},
      {"GET", "/index.html", 200, "text/html"},
      {"GET", "/favicon.ico", 200, "application/octet-stream"},
      {"GET", "/favicon.png", 200, "image/png"},
      {"GET", "/js/fennrake.js", 200, "text/javascript"},
      {"GET", "/static/js/fennrake.js", 200, "text/javascript"},
      {"GET", "/static//js/fennrake.js", 200, "text/javascript"},
      {"GET", "/fonts/index.css", 200, "text/css"},
      {"GET", "/fonts/lato-latin-400.woff2", 200, "font/woff2"},
      {"GET", "/js/main.js", 200, "text/javascript"},
      {"GET", "/js/purify.js", 200, "text/javascript"},
      {"GET", "/highlight/core.js", 200, "text/javascript"},
      {"GET", "/highlight/json.js", 200, "text/javascript"},
      {"GET", "/status", 200, "text/javascript"},
      {"POST", "/search?q=", 200, "text/javascript"},
      {"POST", "/count?q=", 200, "text/javascript"},
      // Nothing stored or embedded under that name.
      {"GET", "/attachment/twitter/tweet_media/1-a.jpg", 404, ""},
      {"GET", "/missing.css", 404, ""},
      {"GET", "/js/", 404, ""},
      // Wrong method.
      {"GET", "/search?q=x", 405, ""},
      {"GET", "/count?q=x", 405, ""},
      {"POST", "/status", 405, ""},
      {"POST", "/", 405, ""},
      {"DELETE", "/search", 405, ""},
      {"PUT", "/status", 405, ""},
      {"POST", "/attachment/twitter/a.jpg", 405, ""},
      // No route.
      {"DELETE", "/unlisted", 404, ""},
      {"POST", "/js/lib.js", 404, ""},
      {"PUT", "/unlisted", 404, ""},
      // Query records that cannot be read.
      {"POST", "/search", 400, ""},
      {"POST", "/search?max=2", 400, ""},
      {"POST", "/search?q=a&q=b", 400, ""},
      {"POST", "/search?q=a&max=x", 400, ""},
      {"POST", "/search?q=a&offset=-1", 400, ""},
      {"POST", "/search?q=a&max=99999999999", 400, ""},
      {"POST", "/count", 400, ""},
      {"POST", "/count?q=a&q=b", 400, ""},
      {"GET", "/attachment/twitter/a.jpg?media_type=a&media_type=b", 400, ""},
      {"GET", "/attachment/twitter/%FF.jpg", 400, ""},
      // Refused: a foreign Host (DNS rebinding) or a cross-site write.
      {"GET", "/status", 403, "", {{"Host", "rebind.example:29804"}}},
      {"POST", "/search?q=", 403, "", {{"Origin", "https://evil.example"}}},
      {"POST", "/search?q=", 403, "", {{"Origin", "null"}}},
      {"POST",
       "/search?q=",
       200,
       "text/javascript",
       {{"Origin", "http://127.0.0.1:" + std::to_string(port_of(*url_))}}},
      {"GET", "/status", 200, "text/javascript", {{"Origin", "https://evil.example"}}},
  };
  std::set<std::string> request_ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    httplib::Client cli = client();
    // Starts out as a failed result, so a row with a method that none of the branches below
    // handles stops at ASSERT_TRUE instead of passing unnoticed.
    httplib::Result r(nullptr, httplib::Error::Unknown);
    const std::string method = c.method;
    if (method == "GET") r = cli.Get(c.target, c.headers);
    if (method == "POST") r = cli.Post(c.target, c.headers);
    if (method == "DELETE") r = cli.Delete(c.target, c.headers);
    if (method == "PUT") r = cli.Put(c.target, c.headers, "", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // A missing header reads as an empty string, so the rows with "" also check that no
    // Content-Type is sent.
    EXPECT_EQ(r->get_header_value("Content-Type"), c.content_type);
    if (std::string(c.content_type).empty()) {
      EXPECT_EQ(r->body, "");
    }
    // Checked apart from its value, because an empty answer must still say that its length is 0;
    // otherwise a client on a kept connection could not tell where the answer ends.
    EXPECT_TRUE(r->has_header("Content-Length"));
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
    const std::string id = r->get_header_value("X-Request-ID");
    EXPECT_FALSE(id.empty());
    // The set spans the whole table, so an id given to any two of these requests is caught, even
    // though each request uses its own connection.
    EXPECT_TRUE(request_ids.insert(id).second) << "request id " << id << " given twice";
    // A 405 has to name the method that would work. Among the rows here that is POST for /search
    // and /count, and GET for the others.
    if (c.status == 405) {
      EXPECT_EQ(
          r->get_header_value("Allow"),
          std::string(c.target.starts_with("/search") || c.target.starts_with("/count") ? "POST"
                                                                                        : "GET"));
    }
  }
}

TEST_F(WebServerTest, PageAndStaticFiles) {
  httplib::Client cli = client();
  const httplib::Result root = cli.Get("/");
  const httplib::Result index = cli.Get("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  // One entry module; browsers run a module only when it is served with a JavaScript type.
  EXPECT_THAT(root->body, HasSubstr("<script type=\"module\" src=\"/js/main.js\"></script>"));
  // The policy belongs to the page; the script fetched below is expected to come without one.
  EXPECT_EQ(root->get_header_value("Content-Security-Policy"), page_content_security_policy());
  const httplib::Result icon = cli.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->body, testing_input::read_file(FENNRAKE_SOURCE_DIR "/static/favicon.ico"));
  const httplib::Result script = cli.Get("/static/js/lib.js");
  ASSERT_TRUE(script);
  // Comparing with the file in the source tree shows that the bytes are served unchanged, and that
  // the /static prefix leads to the same file.
  EXPECT_EQ(script->body, testing_input::read_file(FENNRAKE_SOURCE_DIR "/static/js/lib.js"));
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
}

// The page's files are kept by the browser and asked for again with the tag they came with;
// a tag that still names the file gets 304 and no body, anything else the whole file.
TEST_F(WebServerTest, PageFilesAreTaggedAndRevalidated) {
  httplib::Client cli = client();
  const std::string lib = testing_input::read_file(FENNRAKE_SOURCE_DIR "/static/js/lib.js");
  const httplib::Result first = cli.Get("/js/lib.js");
  const httplib::Result other = cli.Get("/js/api.js");
  ASSERT_TRUE(first && other);
  const std::string tag = first->get_header_value("ETag");
  // The tag is 32 hexadecimal digits inside double quotes, and the quotes are part of it. The two
  // malformed cases below are made by cutting them off.
  EXPECT_THAT(tag, testing::MatchesRegex("\"[0-9a-f]{32}\""));
  EXPECT_NE(tag, other->get_header_value("ETag"));
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
  struct Case {
    std::string if_none_match;
    int status;
  };
  // A weak prefix, a place in a list and stray spaces do not stop a match, and "*" matches
  // whatever tag the file has. A tag without both of its quotes counts as no tag, so the client
  // gets the whole file rather than a wrong 304.
  const Case cases[] = {
      {tag, 304},
      {"W/" + tag, 304},
      {"\"0000\", " + tag + " ", 304},
      {"*", 304},
      {other->get_header_value("ETag"), 200},
      {tag.substr(0, tag.size() - 1), 200},  // unterminated
      {tag.substr(1, tag.size() - 2), 200},  // unquoted
      {",,", 200},
      {"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    const httplib::Result r = cli.Get("/js/lib.js", {{"If-None-Match", c.if_none_match}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.status == 304 ? "" : lib);
    // The tag comes back with the 304 as well as with the full answer.
    EXPECT_EQ(r->get_header_value("ETag"), tag);
  }
  // The page itself carries the program's version and is never answered from a tag.
  const httplib::Result page = cli.Get("/", {{"If-None-Match", "*"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(page->has_header("ETag"));
  const httplib::Result missing = cli.Get("/js/none.js", {{"If-None-Match", "*"}});
  ASSERT_TRUE(missing);
  // Even "*" cannot turn a file that does not exist into a 304.
  EXPECT_EQ(missing->status, 404);
}

TEST_F(WebServerTest, AnswersAreNeverCompressed) {
  // Browsers ask for brotli and gzip on every request; compressing costs more than it saves on
  // loopback.
  httplib::Client cli = client();
  // Keeps the client from unpacking an answer by itself, so the bodies compared below are the
  // bytes that were sent.
  cli.set_decompress(false);
  const httplib::Headers encodings = {{"Accept-Encoding", "gzip, deflate, br"}};
  const httplib::Result page = cli.Get("/", encodings);
  const httplib::Result script = cli.Get("/js/lib.js", encodings);
  const httplib::Result counts = cli.Post("/count?q=", encodings, "", "text/plain");
  const httplib::Result plain_counts = cli.Post("/count?q=");
  ASSERT_TRUE(page && script && counts && plain_counts);
  // Pointers are used because httplib::Result owns its response and cannot be copied into the
  // list.
  for (const httplib::Result* r : {&page, &script, &counts}) {
    EXPECT_EQ((*r)->status, 200);
    EXPECT_FALSE((*r)->has_header("Content-Encoding"));
  }
  EXPECT_EQ(script->body, testing_input::read_file(FENNRAKE_SOURCE_DIR "/static/js/lib.js"));
  // The same count is asked with and without the explicit Accept-Encoding, and the bodies must be
  // identical.
  EXPECT_EQ(counts->body, plain_counts->body);
}

TEST_F(WebServerTest, PagingArithmetic) {
  struct Case {
    std::string query;
    uint64_t page_size, offset, page, n_pages, total, results;
  };
  // Both divisions round down: page is offset / page_size and n_pages is total / page_size. With
  // 60 hits and a size of 7, offset 100 gives page 14 of 8 and no results, so a page past the end
  // is reported as asked, not pulled back. A max of 0 means the default size of 100. The total of
  // 62 for the empty query holds as long as this runs before QueuedImportsBecomeSearchable, which
  // adds a post.
  const Case cases[] = {
      {"q=post&max=25", 25, 0, 0, 2, 60, 25},
      {"q=post&max=25&offset=50", 25, 50, 2, 2, 60, 10},
      {"q=fifty&max=25", 25, 0, 0, 2, 50, 25},
      {"q=fifty&max=0&offset=40", 100, 40, 0, 0, 50, 10},
      {"q=", 100, 0, 0, 0, 62, 62},
      {"q=nothingmatches", 100, 0, 0, 0, 0, 0},
      {"q=post&max=7&offset=100", 7, 100, 14, 8, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const rapidjson::Document doc = search(c.query);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc["page_size"].GetUint64(), c.page_size);
    EXPECT_EQ(doc["offset"].GetUint64(), c.offset);
    EXPECT_EQ(doc["page"].GetUint64(), c.page);
    EXPECT_EQ(doc["n_pages"].GetUint64(), c.n_pages);
    EXPECT_EQ(doc["total"].GetUint64(), c.total);
    EXPECT_EQ(doc["results"].Size(), c.results);
  }
  // The echoed query is the decoded text, with the plus sign turned into a space and %2B into a
  // plus.
  EXPECT_EQ(std::string(search("q=a+b%2Bc")["query"].GetString()), "a b+c");
}

TEST_F(WebServerTest, SortIsEchoedAndOrdersByTime) {
  // Names are matched exactly: "-time" and "TIME" are unknown and fall back to "time" without an
  // error. What is echoed is the order in use, not the text that was sent.
  const std::pair<const char*, const char*> cases[] = {{"", "time"},
                                                       {"&sort=time", "time"},
                                                       {"&sort=-time", "time"},
                                                       {"&sort=TIME", "time"},
                                                       {"&sort=time_asc", "time_asc"},
                                                       {"&sort=media", "media"},
                                                       {"&sort=media_asc", "media_asc"}};
  for (const auto& [param, echoed] : cases) {
    EXPECT_EQ(std::string(search(std::string("q=post&max=1") + param)["sort"].GetString()), echoed)
        << param;
  }
  // A max of 60 brings all matches into one answer, so the first result is the newest or the
  // oldest of them all: n = 60 and n = 1 from the setup.
  const rapidjson::Document newest = search("q=post&max=60");
  const rapidjson::Document oldest = search("q=post&max=60&sort=time_asc");
  ASSERT_EQ(newest["results"].Size(), 60u);
  EXPECT_STREQ(newest["results"][0]["time"].GetString(), "2022-03-04T12:00:00Z");
  EXPECT_STREQ(oldest["results"][0]["time"].GetString(), "2022-01-01T12:00:00Z");
}

TEST_F(WebServerTest, PostsCarryTheirRecordAsNestedJson) {
  // Sorting by time_asc puts tweet 1001 first, since it is an hour older than 1002.
  const rapidjson::Document doc = search("q=tweet&max=10&sort=time_asc");
  ASSERT_EQ(doc["results"].Size(), 2u);
  const rapidjson::Value& tweet = doc["results"][0];
  EXPECT_STREQ(tweet["source_type"].GetString(), "twitter");
  ASSERT_TRUE(tweet["source"].IsObject());
  EXPECT_TRUE(tweet["source"].HasMember("full_text") || tweet["source"].HasMember("id_str"));
  EXPECT_STREQ(tweet["time"].GetString(), "2018-10-10T20:19:24Z");
  // The date and time are packed into one decimal number: 2018-10-10 makes 20181010, and 20:19:24
  // makes the fraction .201924.
  EXPECT_DOUBLE_EQ(tweet["timef"].GetDouble(), 20181010.201924);
  const rapidjson::Document toot = search("q=fifty&max=1");
  EXPECT_STREQ(toot["results"][0]["source_type"].GetString(), "mastodon");
  EXPECT_STREQ(toot["results"][0]["source"]["type"].GetString(), "Note");
  std::vector<std::string> keys;
  for (const auto& m : toot["results"][0].GetObject())
    keys.push_back(m.name.GetString());
  // ElementsAre checks the order too, so adding, renaming or moving a field of the post record
  // means changing this list.
  EXPECT_THAT(
      keys, ::testing::ElementsAre("url", "body", "attachment_count", "attachments", "source_type",
                                   "source", "time", "timef", "privacy", "summary"));
}

TEST_F(WebServerTest, CountsPerDayAgreeWithSearchTotals) {
  httplib::Client cli = client();
  for (const char* q : {"post", "fifty", "tweet", ""}) {
    SCOPED_TRACE(q);
    const httplib::Result r = cli.Post(std::string("/count?q=") + q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript");
    const rapidjson::Document days = parse_json(r->body);
    ASSERT_TRUE(days.IsArray());
    uint64_t sum = 0;
    for (const auto& day : days.GetArray()) {
      sum += day["twitter"].GetUint64() + day["mastodon"].GetUint64();
    }
    // The sum is held against a live search rather than a fixed number, so posts added by other
    // tests do not upset it.
    EXPECT_EQ(sum, search(std::string("q=") + q)["total"].GetUint64());
  }
  const httplib::Result tweets = cli.Post("/count?q=tweet");
  // This pins the exact text, indentation included. Both tweets fall on the same day, 20:19 and
  // 21:19, so they share one entry, and mastodon is written out although it is 0.
  EXPECT_EQ(tweets->body,
            "[\n  {\n    \"time\": 20181010,\n    \"twitter\": 2,\n    \"mastodon\": 0\n  }\n]");
  EXPECT_EQ(cli.Post("/count?q=nothingmatches")->body, "[]");
}

TEST_F(WebServerTest, UnparsableQueriesAnswerTheErrorObject) {
  httplib::Client cli = client();
  // %28 is an opening parenthesis that is never closed. The query record itself is readable, so
  // this is not a 400: the answer is 200 with an object holding just the error, also from /count,
  // which otherwise gives an array.
  for (const char* path : {"/count?q=%28", "/search?q=%28"}) {
    SCOPED_TRACE(path);
    const httplib::Result r = cli.Post(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript");
    const rapidjson::Document doc = parse_json(r->body);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.MemberCount(), 1u);
    EXPECT_THAT(std::string(doc["error"].GetString()),
                ::testing::StartsWith("failed to parse query: "));
  }
}

TEST_F(WebServerTest, Attachments) {
  // The files are written straight into the store under the key made from source and path, so no
  // import is needed. The key takes the decoded path, "a b.jpg", while the requests write the
  // space as %20.
  const std::filesystem::path dir = state_->database->database.attachments_dir();
  std::filesystem::create_directories(dir);
  write_file(dir / attachment_key("mastodon", "media_attachments/files/a b.jpg"), "jpeg bytes");
  write_file(dir / attachment_key("twitter", "tweet_media/1-v.mp4"), "mp4 bytes");
  struct Case {
    std::string target;
    const char* type;
    const char* body;
  };
  // The type is chosen in steps: a well-formed media_type from the query wins, even over the
  // extension; otherwise .jpg gives image/jpeg; and .mp4, for which no type is derived, ends at
  // application/octet-stream. "not+a+type" is not a MIME type, so it is passed over without an
  // error.
  const Case cases[] = {
      {"/attachment/mastodon/media_attachments/files/a%20b.jpg", "image/jpeg", "jpeg bytes"},
      {"/attachment/mastodon/media_attachments/files/a%20b.jpg?media_type=image%2Fpng", "image/png",
       "jpeg bytes"},
      {"/attachment/mastodon/media_attachments/files/a%20b.jpg?media_type=not+a+type", "image/jpeg",
       "jpeg bytes"},
      {"/attachment/twitter/tweet_media/1-v.mp4", "application/octet-stream", "mp4 bytes"},
      {"/attachment/twitter/tweet_media/1-v.mp4?media_type=video/mp4&other=1", "video/mp4",
       "mp4 bytes"},
  };
  httplib::Client cli = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const httplib::Result r = cli.Get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->body, c.body);
    // Another site's page must not read the user's media.
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    // With this policy, a stored file that a browser opens as a document runs no scripts and does
    // not share the application's origin.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "sandbox");
  }
  const httplib::Result missing = cli.Get("/attachment/mastodon/never/stored.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "");
  EXPECT_FALSE(missing->has_header("Content-Type"));
}

TEST_F(WebServerTest, StatusWhenIdle) {
  const httplib::Result r = client().Get("/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript");
  const rapidjson::Document status = parse_json(r->body);
  std::vector<std::string> keys;
  for (const auto& m : status.GetObject())
    keys.push_back(m.name.GetString());
  EXPECT_THAT(keys, ::testing::ElementsAre("version", "storage_location", "storage_size",
                                           "import_queue", "attachments_url", "changelog"));
  EXPECT_STREQ(status["version"].GetString(), "0.16.0");
  // The quotation marks are part of the value itself, in addition to those of the JSON string.
  EXPECT_EQ(std::string(status["storage_location"].GetString()),
            "\"" + (*dir_ / "db").string() + "\"");
  EXPECT_GT(status["storage_size"].GetUint64(), 0u);
  EXPECT_TRUE(status["import_queue"].IsArray());
  EXPECT_TRUE(status["attachments_url"].IsNull());
  const std::string changelog = status["changelog"].GetString();
  EXPECT_THAT(changelog, ::testing::StartsWith("<h1>Changelog</h1>\n<p><strong>Warning: before"));
  // Counts the second-level headings; the search resumes one character past the last hit,
  // otherwise it would find the same heading again. Both this number and the version above are
  // fixed here and have to move along with the program and its changelog.
  size_t h2 = 0;
  for (size_t at = changelog.find("<h2>"); at != std::string::npos;
       at = changelog.find("<h2>", at + 1)) {
    ++h2;
  }
  EXPECT_EQ(h2, 7u);
  EXPECT_THAT(changelog, HasSubstr("<li>add an <code>install</code> subcommand"));
}

// While the importer holds the database's write lock for a whole import, the status shows
// the storage and searches answer from the last commit.
TEST_F(WebServerTest, StatusAndSearchesDuringAnImport) {
  // Taken before the push, because the suite's importer was given this same queue. If a search or
  // the status needed this mutex, the requests below would hang until the client's read timeout of
  // 20 seconds.
  std::unique_lock importing(state_->database->write_mu);
  // The second argument comes back in the status as deleted_after.
  const std::shared_ptr<ImportQueueEntry> entry = state_->queue->push("/up/a.zip", true);
  // Progress is a fraction, and the status shows it as a percentage: 0.37 becomes "37%".
  entry->set_status(ImportStatus::InProgress{0.37f});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(search("q=fifty&max=1")["total"].GetUint64(), 50u);
    const httplib::Result r = client().Get("/status");
    ASSERT_TRUE(r);
    const rapidjson::Document status = parse_json(r->body);
    EXPECT_EQ(std::string(status["storage_location"].GetString()),
              "\"" + (*dir_ / "db").string() + "\"");
    EXPECT_GT(status["storage_size"].GetUint64(), 0u);
    // One entry exactly, which assumes that the queue was empty when this test began.
    ASSERT_EQ(status["import_queue"].Size(), 1u);
    const rapidjson::Value& queued = status["import_queue"][0];
    EXPECT_TRUE(queued["deleted_after"].GetBool());
    EXPECT_STREQ(queued["path"].GetString(), "/up/a.zip");
    EXPECT_STREQ(queued["status"].GetString(), "37%");
    EXPECT_TRUE(queued["summary"].IsNull());
    EXPECT_EQ(client().Get("/js/lib.js")->status, 200);
  }
  // The entry gets its final status while the lock is still held, and only then is the queue
  // cleared and checked.
  entry->set_status(ImportStatus::Imported{});
  importing.unlock();
  state_->queue->clear();
  EXPECT_EQ(parse_json(client().Get("/status")->body)["import_queue"].Size(), 0u);
}

// The whole road of a queued archive: the importer takes it, the status follows it, and
// the next search sees its posts.
TEST_F(WebServerTest, QueuedImportsBecomeSearchable) {
  const std::filesystem::path archive = *dir_ / "later.zip";
  write_file(archive, build_zip({{.name = "outbox.json",
                                  .data = mastodon_outbox({mastodon_create(mastodon_note(
                                      900, "2023-05-05T05:05:05Z", "zebra crossing"))})}}));
  state_->queue->push(archive.string(), false);
  // The importer works on its own thread, so the status is polled until the entry reads "imented"
  // as done.
  const bool imported = wait_for([&] {
    const rapidjson::Document status = parse_json(client().Get("/status")->body);
    return status["import_queue"].Size() == 1 &&
           std::string(status["import_queue"][0]["status"].GetString()) == "imported";
  });
  EXPECT_TRUE(imported);
  // The queue tells what the import did, as the command line's summary does.
  const rapidjson::Document status = parse_json(client().Get("/status")->body);
  // A finished entry stays in the queue with its summary until clear is called, which is why the
  // counts can still be read here.
  const rapidjson::Value& summary = status["import_queue"][0]["summary"];
  ASSERT_TRUE(summary.IsObject());
  EXPECT_EQ(summary["added"].GetUint64(), 1u);
  EXPECT_EQ(summary["present"].GetUint64(), 0u);
  EXPECT_EQ(summary["skipped"].GetUint64(), 0u);
  EXPECT_EQ(summary["attachments"].GetUint64(), 0u);
  EXPECT_EQ(summary["missing_media"].GetUint64(), 0u);
  EXPECT_EQ(search("q=zebra")["total"].GetUint64(), 1u);
  // The queue goes back to empty for other tests, but the imported post stays in the shared
  // database.
  state_->queue->clear();
}

// A refused or failed request leaves the server and its other connections going.
TEST_F(WebServerTest, KeepsServingAfterFailuresOnOneConnection) {
  // One client is kept for the whole test, so with keep-alive on, the requests can follow each
  // other on a single connection.
  httplib::Client cli = client();
  cli.set_keep_alive(true);
  EXPECT_EQ(cli.Get("/missing.css")->status, 404);
  EXPECT_EQ(cli.Post("/search")->status, 400);
  // Search has no use for this body, yet its 100000 bytes must be taken off the connection; any
  // left behind would be read as the start of the next request.
  EXPECT_EQ(cli.Post("/search?q=", std::string(100000, 'x'), "text/plain")->status, 200);
  EXPECT_EQ(cli.Get("/status")->status, 200);
  EXPECT_EQ(cli.Get("/js/lib.js")->status, 200);
}

TEST(ListenAddressTest, FallbacksAreLoopbackOnly) {
  std::vector<std::string> texts;
  for (const ListenAddress& a : fallback_listen_addresses()) {
    texts.push_back(a.to_string());
    EXPECT_TRUE(a.is_loopback()) << a.to_string();
  }
  // The order is the order of preference: fixed ports first, so the address tends to stay the same
  // between runs, then port 0 for any free port, on IPv4 and at last on IPv6.
  EXPECT_THAT(
      texts, ::testing::ElementsAre("127.0.0.1:29804", "127.0.0.1:29805", "127.0.0.1:29806",
                                    "127.0.0.1:29807", "127.0.0.1:8000", "127.0.0.1:0", "[::1]:0"));
}

TEST(ListenAddressTest, Resolution) {
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ListenAddress> v4,
                           resolve_listen_address("127.0.0.1:8080"));
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].to_string(), "127.0.0.1:8080");
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ListenAddress> v6, resolve_listen_address("[::1]:0"));
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].to_string(), "[::1]:0");
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ListenAddress> named,
                           resolve_listen_address("localhost:29804"));
  // A name can resolve to several addresses, IPv6 among them, so the IPv4 one may stand anywhere
  // in the list.
  EXPECT_TRUE(std::any_of(named.begin(), named.end(), [](const ListenAddress& a) {
    return a.to_string() == "127.0.0.1:29804";
  }));
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ListenAddress> any,
                           resolve_listen_address("0.0.0.0:1"));
  EXPECT_TRUE(any[0].is_unspecified());
  EXPECT_FALSE(any[0].is_loopback());
  // A port is required, must be a number and must fit in 16 bits, so 65536 is one too many and the
  // service name "http" is not looked up. For the name that does not resolve, just the leading
  // text is given, as the rest depends on the system's resolver.
  const std::pair<const char*, const char*> failures[] = {
      {"127.0.0.1", "failed to parse listen address: invalid socket address"},
      {"[::1]", "failed to parse listen address: invalid socket address"},
      {"127.0.0.1:http", "failed to parse listen address: invalid port value"},
      {"127.0.0.1:65536", "failed to parse listen address: invalid port value"},
      {"127.0.0.1:", "failed to parse listen address: invalid port value"},
      {"nonexistent.invalid:80", "failed to parse listen address: "},
  };
  for (const auto& [text, error] : failures) {
    EXPECT_THAT(resolve_listen_address(text), AppErrorWith(error)) << text;
  }
}

// A listening socket on a free loopback port, held for the test.
class TakenPort {
 public:
  // The address starts zeroed, so bind asks for port 0 and the system picks a free one.
  // getsockname is then needed to learn which it was, and the conversion back from network byte
  // order gives the number that the tests put into listen addresses.
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing the socket frees the port, so the object has to live for as long as the port should
  // count as taken.
  ~TakenPort() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class ListenFallbackTest : public ::testing::Test {
 protected:
  // The State is filled here and not in a constructor because ASSERT_THAT returns from the
  // function it stands in, which a constructor does not allow.
  void SetUp() override {
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    state_ = State::from_db(std::move(db).value());
  }
  // Declared before state_ so that it is destroyed after it: the database is let go before its
  // directory is removed.
  TempDir dir_;
  State state_;
};

TEST_F(ListenFallbackTest, ATakenPortMovesOnToTheNextAddress) {
  const TakenPort taken;
  // Set up before the server, so that the warning about the first address is not missed.
  LogCapture log("fennrake::web");
  // The first address is bound to fail and the second asks for any free port, so a URL with
  // another port proves that the server moved on.
  RunningServer server(state_, {{"127.0.0.1", taken.port(), false}, {"127.0.0.1", 0, false}});
  const std::string url = server.wait_until_listening();
  ASSERT_FALSE(url.empty());
  EXPECT_NE(port_of(url), taken.port());
  httplib::Client cli("127.0.0.1", port_of(url));
  EXPECT_EQ(cli.Get("/status")->status, 200);
  // Stopping reports success although the first address failed; one usable address is enough. The
  // log is read after this.
  EXPECT_THAT(server.stop(), AppOk());
  EXPECT_THAT(log.at(spdlog::level::warn),
              ::testing::Contains("failed to start server on 127.0.0.1:" +
                                  std::to_string(taken.port()) + ": Address already in use"));
}

TEST_F(ListenFallbackTest, NoUsableAddressIsAFailure) {
  const TakenPort taken;
  RunningServer server(state_, {{"127.0.0.1", taken.port(), false}});
  // Without any usable address, the failure to start comes out of stop.
  EXPECT_THAT(server.stop(), AppErrorWith("no address to listen on could be used"));
  // The settings are guarded by their own mutex. No URL may be left there, since nothing is
  // listening.
  std::scoped_lock lock(state_.settings->mu);
  EXPECT_EQ(state_.settings->settings.server_url, std::nullopt);
}

TEST_F(ListenFallbackTest, ServeStopsOnAnUnresolvableListenAddress) {
  // serve runs on the test's own thread, so this also relies on it returning the error before it
  // begins to listen; otherwise the test would not end.
  EXPECT_THAT(serve(state_, "127.0.0.1"),
              AppErrorWith("failed to parse listen address: invalid socket address"));
}

}  // namespace
}  // namespace app
