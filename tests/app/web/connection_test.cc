// What the web server does with hostile connections, sent as raw bytes over real sockets:
// bodies that hide further requests, requests another site's page makes the browser send,
// clients that send a request one byte at a time.

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "app/web/web_test_util.h"
#include "input/import.h"
#include "support/test_support.h"
#include "web/import_export.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_app::AppOk;
using testing_input::build_zip;
using testing_input::mastodon_create;
using testing_input::mastodon_note;
using testing_input::mastodon_outbox;
using testing_input::write_file;
using testing_support::TempDir;

constexpr int kPosts = 30;
// A request that empties the database, as a hostile page hides it in a body.
const std::string kSmuggled = "POST /clear HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A connected loopback socket, closed with the object.
class Socket {
 public:
  explicit Socket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  // False once the server no longer takes bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }
  // Everything the server sends until it closes the connection or `seconds` pass.
  std::string read_all(int seconds = 20) {
    timeval deadline{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0)
      answer.append(buf, size_t(n));
    return answer;
  }
  // True when the server has sent something or closed the connection.
  bool readable() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The status codes of every answer in `bytes`, in order.
std::vector<int> statuses(const std::string& bytes) {
  static const std::regex kStatusLine("HTTP/1\\.1 ([0-9]{3}) ");
  std::vector<int> out;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), kStatusLine);
       it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoi((*it)[1]));
  }
  return out;
}

// A server over a database of kPosts posts that all say "kept".
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    std::vector<std::string> items;
    for (int n = 1; n <= kPosts; ++n) {
      items.push_back(
          mastodon_create(mastodon_note(uint64_t(n), "2022-01-01T12:00:00Z", "kept post")));
    }
    write_file(dir_ / "m.zip",
               build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}}));
    ASSERT_THAT(file_import(*db, dir_ / "m.zip", {}), AppOk());
    state_ = std::make_unique<State>(State::from_db(std::move(db).value(), dir_ / "uploads"));
    server_ = std::make_unique<RunningServer>(*state_,
                                              std::vector<ListenAddress>{{"127.0.0.1", 0, false}});
    port_ = port_of(server_->wait_until_listening());
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { server_.reset(); }

  // Sends `request` on a connection of its own; everything answered until the server
  // closes it.
  std::string exchange(const std::string& request) {
    Socket s(port_);
    EXPECT_TRUE(s.connected());
    s.send(request);
    return s.read_all();
  }

  int64_t posts() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    const httplib::Result r = c.Post("/search?q=kept");
    if (!r) return -1;
    const rapidjson::Document doc = parse_json(r->body);
    return doc.IsObject() && doc.HasMember("total") ? doc["total"].GetInt64() : -1;
  }

  TempDir dir_;
  std::unique_ptr<State> state_;
  std::unique_ptr<RunningServer> server_;
  uint16_t port_ = 0;
};

TEST_F(ConnectionTest, RequestsHiddenInABodyAreNeverAnswered) {
  std::string hidden;
  for (int i = 0; i < 20; ++i)
    hidden += kSmuggled;
  char size[16];
  std::snprintf(size, sizeof size, "%zx", hidden.size());
  const std::string chunked = size + ("\r\n" + hidden) + "\r\n0\r\n\r\n" + kSmuggled;
  struct Case {
    const char* name;
    std::string head;  // without the blank line; Content-Length is added unless given
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"cross-site Origin", "POST /clear HTTP/1.1\r\nOrigin: https://evil.example", 403, hidden},
      {"Sec-Fetch-Site", "POST /search?q= HTTP/1.1\r\nSec-Fetch-Site: cross-site", 403, hidden},
      {"foreign Host", "POST /search?q= HTTP/1.1\r\nHost: rebind.example", 403, hidden},
      {"no route", "DELETE /unlisted HTTP/1.1", 404, hidden},
      {"no such file", "GET /missing.css HTTP/1.1", 404, hidden},
      {"wrong method", "POST /status HTTP/1.1", 405, hidden},
      {"method without routes", "OPTIONS /status HTTP/1.1", 405, hidden},
      {"unreadable query", "POST /search HTTP/1.1", 400, hidden},
      {"failing handler", "POST /import HTTP/1.1\r\nContent-Type: application/json", 500, hidden},
      {"a GET's body", "GET /status HTTP/1.1", 200, hidden},
      {"a HEAD's body", "HEAD /status HTTP/1.1", 200, hidden},
      {"a search's body", "POST /search?q=kept HTTP/1.1", 200, hidden},
      {"chunked", "POST /status HTTP/1.1\r\nTransfer-Encoding: chunked", 405, chunked},
      {"path list too long", "POST /import HTTP/1.1\r\nContent-Type: text/plain", 413,
       std::string(kMaxPathListBytes, '\n') + hidden},
      // The length itself is refused: what follows the head is not read as a body either.
      {"negative length", "POST /search?q= HTTP/1.1\r\nContent-Length: -5", 400, hidden},
      {"length past 64 bits", "POST /search?q= HTTP/1.1\r\nContent-Length: 99999999999999999999999",
       400, hidden},
      {"length not a number", "GET /status HTTP/1.1\r\nContent-Length: 1e3", 400, hidden},
      {"two lengths", "GET /status HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5", 400,
       hidden},
      // Heads the framework itself refuses.
      {"unknown version", "GET /status HTTP/7.1", 400, hidden},
      {"target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1", 414, hidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = c.head + "\r\n";
    if (c.head.find("\r\nHost:") == std::string::npos) request += "Host: 127.0.0.1\r\n";
    if (c.head.find("Content-Length") == std::string::npos &&
        c.head.find("Transfer-Encoding") == std::string::npos) {
      request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
    }
    const std::string answer = exchange(request + "\r\n" + c.body);
    EXPECT_THAT(statuses(answer), ::testing::ElementsAre(c.status)) << answer.substr(0, 300);
    ASSERT_EQ(posts(), kPosts);
  }

  // Requests without bodies still share a connection.
  const std::string pipelined = exchange(
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(statuses(pipelined), ::testing::ElementsAre(200, 200));
  // And the same request without a body around it does clear: the cases above would see it.
  EXPECT_THAT(statuses(exchange("POST /clear HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n")),
              ::testing::ElementsAre(200));
  EXPECT_EQ(posts(), 0);
}

TEST_F(ConnectionTest, AnotherSitesPageGetsOnlyThePagesFiles) {
  struct Case {
    const char* method;
    const char* target;
    const char* site;  // Sec-Fetch-Site, or nullptr
    int status;
  };
  const Case cases[] = {
      {"GET", "/export", "cross-site", 403},
      {"HEAD", "/export", "cross-site", 403},
      {"GET", "/export", "same-site", 403},
      {"GET", "/status", "cross-site", 403},
      {"POST", "/search?q=kept", "same-site", 403},
      {"POST", "/count?q=kept", "Cross-Site", 403},
      {"GET", "/attachment/mastodon/a.png", "cross-site", 403},
      {"POST", "/clear", "cross-site", 403},
      {"DELETE", "/import_queue", "same-site", 403},
      // The page's own files may be linked from anywhere.
      {"GET", "/", "cross-site", 200},
      {"GET", "/index.html", "same-site", 200},
      {"GET", "/favicon.ico", "cross-site", 200},
      {"GET", "/js/lib.js", "cross-site", 200},
      {"GET", "/missing.css", "cross-site", 404},
      // The page itself, a typed address, a client that sends none.
      {"GET", "/status", "same-origin", 200},
      {"GET", "/status", "none", 200},
      {"POST", "/search?q=kept", nullptr, 200},
      {"HEAD", "/export", "same-origin", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + (c.site ? c.site : "-"));
    std::string request = std::string(c.method) + " " + c.target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (c.site != nullptr) request += "Sec-Fetch-Site: " + std::string(c.site) + "\r\n";
    EXPECT_THAT(statuses(exchange(request + "\r\n")), ::testing::ElementsAre(c.status));
  }
  EXPECT_EQ(posts(), kPosts);
}

TEST_F(ConnectionTest, OneExportIsBuiltAtATime) {
  // While the database is held, the first export waits inside its build; whichever of
  // the two comes second is refused at once.
  std::unique_lock held(state_->database->mu);
  const std::string request =
      "GET /export HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::future<std::string> first =
      std::async(std::launch::async, [&] { return exchange(request); });
  std::future<std::string> second =
      std::async(std::launch::async, [&] { return exchange(request); });
  std::future<std::string>* refused = nullptr;
  ASSERT_TRUE(wait_for([&] {
    for (auto* f : {&first, &second}) {
      if (f->wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) refused = f;
    }
    return refused != nullptr;
  }));
  const std::string busy = refused->get();
  EXPECT_THAT(statuses(busy), ::testing::ElementsAre(503));
  EXPECT_THAT(busy, HasSubstr("Retry-After: 10\r\n"));
  EXPECT_THAT(busy, ::testing::EndsWith("\r\n\r\nan export is already being prepared; try again "
                                        "once it is done"));
  held.unlock();
  const std::string built = (refused == &first ? second : first).get();
  EXPECT_THAT(statuses(built), ::testing::ElementsAre(200));
  EXPECT_THAT(built, HasSubstr("Content-Type: application/zip\r\n"));
  // Once built, the next one is welcome.
  EXPECT_THAT(statuses(exchange(request)), ::testing::ElementsAre(200));
}

// Two hundred clients each sending a request's head one byte every two seconds: a fresh
// client is answered while they are still connected, and the server ends each of them
// once its head has taken too long, without ever answering them.
TEST_F(ConnectionTest, SlowClientsLeaveRoomAndAreCutOff) {
  constexpr int kSlow = 200;
  const std::string head =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
  std::vector<std::unique_ptr<Socket>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Socket>(port_));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send(head.substr(0, 1)));
  }
  std::atomic<bool> stop{false};
  std::vector<std::string> received(kSlow);
  std::thread drip([&] {
    for (size_t at = 1; !stop && at < head.size(); ++at) {
      for (int i = 0; i < kSlow && !stop; ++i) {
        if (!slow[size_t(i)]->readable()) slow[size_t(i)]->send(head.substr(at, 1));
      }
      for (int t = 0; t < 20 && !stop; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const std::string fresh =
      exchange("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  int still_open = 0;
  for (const auto& s : slow)
    still_open += s->readable() ? 0 : 1;
  EXPECT_THAT(statuses(fresh), ::testing::ElementsAre(200));
  EXPECT_EQ(still_open, kSlow) << "the fresh client was answered only once slow ones were gone";

  const bool all_cut = wait_for([&] {
    for (const auto& s : slow) {
      if (!s->readable()) return false;
    }
    return true;
  });
  stop = true;
  drip.join();
  EXPECT_TRUE(all_cut);
  for (const auto& s : slow) {
    EXPECT_THAT(statuses(s->read_all(1)), ::testing::Not(::testing::Contains(200)));
  }
}

}  // namespace
}  // namespace app
