#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "web/http_message.h"

// The HTTP server under the web service: sockets, connections, reading requests and writing
// answers. The one place that knows the HTTP library; everything above sees HttpRequest
// and HttpResponse.
namespace app {

// How long a client may take. A request's head must arrive whole within `head`; its body
// may pause at most `body_pause` at a time and, after `head` of grace, must keep up at
// least `body_bytes_per_second` on average (an upload over a slow link is fine, a drip
// is not). Each write of the answer may wait `write` for the client to take it.
struct ConnectionLimits {
  std::chrono::milliseconds idle{5000};  // between two requests of one connection
  std::chrono::milliseconds head{10000};
  std::chrono::milliseconds body_pause{10000};
  uint64_t body_bytes_per_second = 1024;
  std::chrono::milliseconds write{5000};
  // After an answer to a request whose body was not read, how long the rest of it is
  // read and dropped before the connection closes, so that the answer reaches the client.
  std::chrono::milliseconds linger{2000};
};

// Serves each request through `handler` on a pool of connection workers (ConnectionPool:
// one per logical processor, growing to `max_workers` while all are busy). Every answer
// carries "X-Request-ID" and "Content-Length", and goes out uncompressed. A connection
// ends after an answer to a request that carries a body (the answer says
// "Connection: close"), after an answer the handler marks so, and after an answer the
// server gives itself to a request it cannot read: no byte a client sent after a head is
// ever read as another request unless the request before it was read whole. Thread-safe.
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  HttpServer(Handler handler, size_t max_workers, ConnectionLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds a listening socket to `host` (a numeric address) and `port` (0: any free port),
  // with a backlog for many clients at once. Returns the bound port; fails with the
  // system's reason.
  Result<uint16_t> bind(const std::string& host, uint16_t port);
  // Serves on the bound socket until stop(); false when it could not serve.
  bool listen_after_bind();
  // Makes listen_after_bind() return once the connections have ended.
  void stop();
  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
