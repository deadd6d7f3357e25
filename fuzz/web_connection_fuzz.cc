// Fuzzer for whole connections to the web server: one server on a loopback port over a
// scratch database, and each input sent on connections of their own as raw bytes.
//   1. The input as it is: any number of requests, bodies and broken heads. The server must
//      answer, close the connection once the client has ended its side, and stay up.
//   2. The input as the body of a refused request (POST /status, 405): whatever the body
//      holds, exactly one answer comes back, the 405; a body is never read as requests.
// The first byte picks whether the refused request announces its body by length or sends
// it in one chunk.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/import_queue.h"
#include "app/state.h"
#include "app_fuzz_support.h"
#include "db/database.h"
#include "web/server.h"

namespace {

struct Server {
  std::unique_ptr<app::WebServer> web;
  std::thread thread;
  uint16_t port = 0;
};

uint16_t start_server() {
  static Server* const kServer = [] {
    fuzz_app::quiet_logging();
    auto* server = new Server();
    app::Result<app::Database> db = app::Database::open(fuzz_app::scratch_dir() / "db", true);
    if (!db.ok()) fuzz_app::fail("cannot open the scratch database", 0);
    app::State state = app::State::from_db(std::move(db).value(), fuzz_app::scratch_dir());
    server->web = std::make_unique<app::WebServer>(state, app::RequestGuard());
    server->thread = std::thread([server] { (void)server->web->run({{"127.0.0.1", 0, false}}); });
    while (!server->web->is_running())
      std::this_thread::yield();
    std::scoped_lock lock(state.settings->mu);
    const std::string url = state.settings->settings.server_url.value_or(":0");
    server->port = uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
    return server;
  }();
  return kServer->port;
}

// Sends `bytes`, ends the sending side, and returns all the server answered.
std::string exchange(uint16_t port, std::string_view bytes, size_t input_size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    fuzz_app::fail("the server does not accept connections", input_size);
  }
  timeval deadline{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    bytes.remove_prefix(size_t(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    answer.append(buf, size_t(n));
  if (n < 0 && errno == EAGAIN) fuzz_app::fail("the connection stayed open", input_size);
  ::close(fd);
  return answer;
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t port = start_server();
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  exchange(port, input, size);

  std::string request = "POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (data[0] & 1) {
    char chunk[32];
    std::snprintf(chunk, sizeof chunk, "%zx\r\n", input.size() + 1);
    request += "Transfer-Encoding: chunked\r\n\r\n" + std::string(chunk) + "x" +
               std::string(input) + "\r\n0\r\n\r\n";
  } else {
    request += "Content-Length: " + std::to_string(input.size()) + "\r\n\r\n" + std::string(input);
  }
  const std::string answer = exchange(port, request, size);
  if (answer.rfind("HTTP/1.1 405 ", 0) != 0) {
    // What came back instead tells a slow server from a wrong answer.
    std::fprintf(stderr, "answer of %zu bytes: %s\n", answer.size(),
                 std::string(answer.substr(0, answer.find('\r'))).c_str());
    fuzz_app::fail("a refused request not refused", size);
  }
  if (count(answer, "HTTP/1.1 ") != 1) fuzz_app::fail("a body was read as a request", size);
  return 0;
}
