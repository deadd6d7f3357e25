#include "web/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vorlane/core/log.h"

#include "common/logging.h"
#include "web/task_pool.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Requests one connection may carry before the server closes it.
constexpr size_t kKeepAliveRequests = 100;
// Where a multipart request's "Content-Type" is kept while the framework reads its body.
constexpr const char* kMultipartTypeHeader = "Fennrake-Multipart-Content-Type";

// Waits are cut into slices so that a stopping server is noticed soon.
constexpr std::chrono::milliseconds kWaitSlice{100};
// The most bytes read and dropped after an answer before closing anyway.
constexpr uint64_t kMaxLingerBytes = 64 << 20;

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> serv{};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host.data(), host.size(), serv.data(),
                    serv.size(), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host.data();
    port = std::atoi(serv.data());
  }
}

// One client connection as the framework reads and writes it, with a clock per phase. The
// read buffer lives as long as the connection, so pipelined requests are kept.
class Connection : public httplib::Stream {
 public:
  enum class Phase { kIdle, kHead, kBody };

  Connection(int fd, const ConnectionLimits& limits, const std::atomic<socket_t>& listening)
      : fd_(fd), limits_(limits), listening_(listening) {}

  // Waits until the next request begins to arrive; false when the client is gone, stays
  // silent for the idle time, or the server stops.
  bool wait_for_request() {
    phase_ = Phase::kIdle;
    if (pos_ < end_) return start_head();
    if (!wait(POLLIN, Clock::now() + limits_.idle)) return false;
    return start_head();
  }
  void start_body() {
    phase_ = Phase::kBody;
    body_start_ = Clock::now();
    body_bytes_ = 0;
  }
  void end_request() { phase_ = Phase::kIdle; }

  bool timed_out() const { return timed_out_; }
  bool close_after_answer = false;
  bool head_was_read = false;

  // Ends the connection. With `linger`, the answer already written is followed by the end
  // of our side, and what the client still sends is read and dropped (bounded) before the
  // close, so that closing with unread bytes does not reset the connection under the
  // answer.
  void close(bool linger) {
    if (linger) {
      ::shutdown(fd_, SHUT_WR);
      const Clock::time_point until = Clock::now() + limits_.linger;
      uint64_t dropped = 0;
      std::array<char, 16384> sink;
      while (dropped < kMaxLingerBytes && wait(POLLIN, until)) {
        const ssize_t n = ::recv(fd_, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        dropped += uint64_t(n);
      }
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

  bool is_readable() const override { return pos_ < end_ || wait(POLLIN, read_deadline()); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + limits_.write); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == end_) {
      if (!wait(POLLIN, read_deadline())) {
        timed_out_ = true;
        return -1;
      }
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n == 0 ? 0 : -1;
      pos_ = 0;
      end_ = size_t(n);
    }
    const size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    if (phase_ == Phase::kBody) {
      body_bytes_ += n;
      last_body_read_ = Clock::now();
    }
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool start_head() {
    phase_ = Phase::kHead;
    head_start_ = Clock::now();
    return true;
  }

  Clock::time_point read_deadline() const {
    if (phase_ == Phase::kHead) return head_start_ + limits_.head;
    if (phase_ == Phase::kBody) {
      const Clock::time_point last = std::max(body_start_, last_body_read_);
      const auto earned = std::chrono::milliseconds(
          limits_.body_bytes_per_second == 0
              ? limits_.body_pause.count()
              : int64_t(body_bytes_ * 1000 / limits_.body_bytes_per_second));
      return std::min(last + limits_.body_pause, body_start_ + limits_.head + earned);
    }
    return Clock::now() + limits_.idle;
  }

  // Waits for `events` until `deadline`; false at the deadline, on an error, or when the
  // server stops.
  bool wait(short events, Clock::time_point deadline) const {
    for (;;) {
      if (listening_ == INVALID_SOCKET) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, events, 0};
      const int rc = ::poll(&p, 1, int(std::min(left, kWaitSlice).count()));
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
  }

  const int fd_;
  const ConnectionLimits& limits_;
  const std::atomic<socket_t>& listening_;

  Phase phase_ = Phase::kIdle;
  Clock::time_point head_start_;
  Clock::time_point body_start_;
  Clock::time_point last_body_read_;
  uint64_t body_bytes_ = 0;
  bool timed_out_ = false;
  std::array<char, 4096> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// The connection the calling thread serves; each connection stays on one worker thread.
thread_local Connection* current_connection = nullptr;

spdlog::logger& http_log() {
  return log("fennrake::web::http");
}

std::string next_request_id() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

bool carries_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const auto length = req.headers.find("Content-Length");
  return length != req.headers.end() && length->second != "0";
}

// The framework's hands a connection to a task queue; ours grows with the connections.
class PoolQueue : public httplib::TaskQueue {
 public:
  PoolQueue(size_t min_threads, size_t max_threads) : pool_(min_threads, max_threads) {}
  void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
  void shutdown() override { pool_.shutdown(); }

 private:
  ConnectionPool pool_;
};

// The framework's server with each connection run by Connection.
class FrameworkServer : public httplib::Server {
 public:
  explicit FrameworkServer(ConnectionLimits limits) : limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    Connection connection(sock, limits_, svr_sock_);
    current_connection = &connection;
    bool ok = true;
    bool linger = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!connection.wait_for_request()) break;
      connection.head_was_read = false;
      connection.close_after_answer = false;
      bool client_closes = false;
      ok = process_request(connection, left == 1, client_closes, nullptr);
      connection.end_request();
      // The framework answers a request it cannot read (a malformed head, too long a
      // target) itself, and what follows such a head is no request either.
      const bool unread = connection.close_after_answer || !connection.head_was_read;
      if (!ok || connection.timed_out()) break;
      if (unread) {
        linger = true;
        break;
      }
      if (client_closes) break;
    }
    current_connection = nullptr;
    connection.close(linger);
    return ok;
  }

  const ConnectionLimits limits_;
};

// The request as handlers see it. A multipart type set aside before routing is shown
// under its own name again.
HttpRequest view_of(const httplib::Request& req, const httplib::ContentReader* body) {
  HttpRequest request;
  request.method = req.method;
  request.target = req.target;
  for (const auto& [name, value] : req.headers) {
    const std::string_view shown =
        name == kMultipartTypeHeader ? std::string_view("Content-Type") : std::string_view(name);
    request.headers.emplace_back(shown, value);
  }
  request.body = [&req, body](const std::function<bool(std::string_view)>& piece) {
    if (body == nullptr) return req.body.empty() || piece(req.body);
    return (*body)(
        [&](const char* data, size_t size) { return piece(std::string_view(data, size)); });
  };
  return request;
}

void fill(const HttpResponse& answer, httplib::Response& res) {
  if (answer.status != -1) res.status = answer.status;
  for (const auto& [name, value] : answer.headers()) {
    res.set_header(name.c_str(), value);
  }
  if (answer.provider()) {
    res.set_content_provider(
        size_t(answer.stream_length()), answer.stream_type(),
        [provider = answer.provider()](size_t offset, size_t length, httplib::DataSink& sink) {
          return provider(offset, length, [&sink](const char* data, size_t size) {
            return sink.write(data, size);
          });
        });
  } else {
    res.body = answer.body();
  }
}

}  // namespace

struct HttpServer::Impl {
  Impl(Handler h, ConnectionLimits limits) : handler(std::move(h)), http(limits) {}

  void serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* body) {
    res.set_header("X-Request-ID", next_request_id());
    // A body a handler leaves unread, or reads only in part (a refused or broken upload),
    // would be taken for the next request on the connection, so the connection ends here.
    if (carries_body(req)) res.set_header("Connection", "close");
    HttpResponse answer;
    handler(view_of(req, body), answer);
    if (answer.closes_connection() && current_connection != nullptr) {
      current_connection->close_after_answer = true;
    }
    fill(answer, res);
  }

  const Handler handler;
  FrameworkServer http;
  std::atomic<int> listen_fd{-1};  // the socket being bound, from the socket options hook
};

HttpServer::HttpServer(Handler handler, size_t max_workers, ConnectionLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {
  httplib::Server& http = impl_->http;
  const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  http.new_task_queue = [cpus, max_workers] { return new PoolQueue(cpus, max_workers); };
  http.set_keep_alive_max_count(kKeepAliveRequests);
  // Headers and body go out in two writes: without this, small answers on a kept-alive
  // connection wait for the client's delayed acknowledgement.
  http.set_tcp_nodelay(true);
  http.set_socket_options([impl = impl_.get()](socket_t fd) {
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    impl->listen_fd = fd;
  });
  const auto handle = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res, nullptr);
  };
  const auto handle_body = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& body) {
    impl->serve(req, res, &body);
  };
  // The framework reads a body whose type starts with "multipart/form-data" with a parser
  // of its own (whole, into memory, unless a handler takes its parts), and answers such a
  // type without a boundary itself. Uploads are read as they arrive by ours, so the type
  // is set aside under a name of our own before routing; a client's header of that name is
  // dropped. The request is not const where the framework made it.
  http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (current_connection != nullptr) {
      current_connection->head_was_read = true;
      current_connection->start_body();
      // Whatever answers it, a request whose body may go unread ends its connection.
      if (carries_body(req)) current_connection->close_after_answer = true;
    }
    auto& request = const_cast<httplib::Request&>(req);
    // Answers go out uncompressed. The framework would compress them for any browser, with
    // brotli at its slowest quality: over a second for a long timeline's counts and half a
    // second for highlight.js, which the page waits for, where loopback gains nothing from
    // smaller answers.
    request.headers.erase("Accept-Encoding");
    request.headers.erase(kMultipartTypeHeader);
    const auto type = request.headers.find("Content-Type");
    if (type != request.headers.end() && type->second.rfind("multipart/form-data", 0) == 0) {
      std::string value = type->second;
      request.headers.erase("Content-Type");
      request.headers.emplace(kMultipartTypeHeader, std::move(value));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every method and path comes to the handler, which routes with its own table.
  http.Get(".*", handle);
  http.Post(".*", handle);
  http.Post(".*", handle_body);
  http.Delete(".*", handle);
  http.Delete(".*", handle_body);
  http.Put(".*", handle);
  http.Put(".*", handle_body);
  http.Patch(".*", handle);
  http.Patch(".*", handle_body);
  http.Options(".*", handle);
  // Also the framework's own answers (a malformed request line, a target too long).
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("X-Request-ID")) res.set_header("X-Request-ID", next_request_id());
  });
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    http_log().debug("{} {} -> {}", req.method, vorlane::quoted(req.target), res.status);
  });
}

HttpServer::~HttpServer() = default;

Result<uint16_t> HttpServer::bind(const std::string& host, uint16_t port) {
  httplib::Server& http = impl_->http;
  errno = 0;
  impl_->listen_fd = -1;
  int bound_port = port;
  bool bound = false;
  if (port == 0) {
    bound_port = http.bind_to_any_port(host);
    bound = bound_port > 0;
  } else {
    bound = http.bind_to_port(host, port);
  }
  if (!bound) return Error(errno != 0 ? std::strerror(errno) : "cannot bind");
  // The framework listens with a backlog of 5; with many clients connecting at once the
  // rest would wait for SYN retransmissions. Listening again only raises the backlog.
  if (impl_->listen_fd >= 0) ::listen(impl_->listen_fd, SOMAXCONN);
  return uint16_t(bound_port);
}

bool HttpServer::listen_after_bind() {
  return impl_->http.listen_after_bind();
}

void HttpServer::stop() {
  impl_->http.stop();
}

bool HttpServer::is_running() const {
  return impl_->http.is_running();
}

}  // namespace app
