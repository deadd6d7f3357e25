#include "web/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include "vorlane/core/log.h"

#include "app/import_queue.h"
#include "common/logging.h"
#include "web/browser.h"
#include "web/import_export.h"
#include "web/task_pool.h"

namespace app {
namespace {

// Workers for connections: at least one per logical processor, more while connections
// wait on the database (see ConnectionPool).
constexpr size_t kMaxConnectionWorkers = 64;
// Requests one connection may carry before the server closes it.
constexpr size_t kKeepAliveRequests = 100;
// How often `fennrake serve --open` looks for the server's address.
constexpr std::chrono::seconds kOpenPollInterval{1};
// Where a multipart request's "Content-Type" is kept while the framework reads its body.
constexpr const char* kMultipartTypeHeader = "Fennrake-Multipart-Content-Type";

spdlog::logger& web_log() {
  return log("fennrake::web");
}

spdlog::logger& http_log() {
  return log("fennrake::web::http");
}

template <typename Qse, typename Fn>
RouteHandler with_query(Fn fn) {
  return [fn](const RequestContext& ctx, httplib::Response& res) -> Result<void> {
    Result<Qse> qse = Qse::from_query(ctx.query);
    if (!qse.ok()) {
      http_log().debug("bad query string {}: {}", vorlane::quoted(ctx.request.target),
                       qse.error().message());
      res.status = 400;
      return {};
    }
    return fn(ctx, *qse, res);
  };
}

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  const auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool carries_body(const httplib::Request& req) {
  if (header(req, "Transfer-Encoding")) return true;
  const std::optional<std::string_view> length = header(req, "Content-Length");
  return length && *length != "0";
}

// The request's "Content-Type", also when it was set aside as multipart.
std::optional<std::string_view> content_type(const httplib::Request& req) {
  if (auto moved = header(req, kMultipartTypeHeader)) return moved;
  return header(req, "Content-Type");
}

// The request body in pieces: from the framework's reader while it arrives, or the body
// read already (none, for a request without one).
BodyReader body_reader(const RequestContext& ctx) {
  return [&ctx](const std::function<bool(std::string_view)>& piece) {
    if (ctx.body == nullptr) return ctx.request.body.empty() || piece(ctx.request.body);
    return (*ctx.body)(
        [&](const char* data, size_t size) { return piece(std::string_view(data, size)); });
  };
}

std::string next_request_id() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The request target's path and query string as sent.
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

}  // namespace

std::string ListenAddress::to_string() const {
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ListenAddress::is_loopback() const {
  if (ipv6) {
    in6_addr a{};
    return inet_pton(AF_INET6, host.c_str(), &a) == 1 &&
           (IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127));
  }
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool ListenAddress::is_unspecified() const {
  if (ipv6) {
    in6_addr a{};
    return inet_pton(AF_INET6, host.c_str(), &a) == 1 && IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && a.s_addr == 0;
}

std::vector<ListenAddress> fallback_listen_addresses() {
  return {{"127.0.0.1", 29804, false},
          {"127.0.0.1", 29805, false},
          {"127.0.0.1", 29806, false},
          {"127.0.0.1", 29807, false},
          {"127.0.0.1", 8000, false},
          {"127.0.0.1", 0, false},
          {"::1", 0, true}};
}

Result<std::vector<ListenAddress>> resolve_listen_address(std::string_view text) {
  const auto fail = [](const std::string& reason) {
    return Error("failed to parse listen address: " + reason);
  };
  std::string host;
  std::string_view port_text;
  if (text.starts_with("[")) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") {
      return fail("invalid socket address");
    }
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address");
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  uint32_t port = 0;
  if (port_text.empty() || port_text.size() > 5) return fail("invalid port value");
  for (char c : port_text) {
    if (c < '0' || c > '9') return fail("invalid port value");
    port = port * 10 + uint32_t(c - '0');
  }
  if (port > 65535) return fail("invalid port value");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return fail(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
  std::vector<ListenAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    ListenAddress address;
    address.port = uint16_t(port);
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, buf,
                sizeof buf);
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, buf,
                sizeof buf);
      address.ipv6 = true;
    } else {
      continue;
    }
    address.host = buf;
    const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const ListenAddress& x) {
      return x.host == address.host && x.ipv6 == address.ipv6;
    });
    if (!seen) addresses.push_back(std::move(address));
  }
  freeaddrinfo(found);
  if (addresses.empty()) return fail("no address for " + host);
  return addresses;
}

WebServer::WebServer(State state, RequestGuard guard)
    : state_(std::move(state)), guard_(std::move(guard)) {
  add_routes();
  const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  http_.new_task_queue = [cpus] { return new ConnectionPool(cpus, kMaxConnectionWorkers); };
  http_.set_keep_alive_max_count(kKeepAliveRequests);
  // Headers and body go out in two writes: without this, small answers on a kept-alive
  // connection wait for the client's delayed acknowledgement.
  http_.set_tcp_nodelay(true);
  http_.set_socket_options([this](socket_t fd) {
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listen_fd_ = fd;
  });
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res, nullptr);
  };
  const auto handle_body = [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& body) {
    dispatch(req, res, &body);
  };
  // The framework reads a body whose type starts with "multipart/form-data" with a parser
  // of its own (whole, into memory, unless a handler takes its parts), and answers such a
  // type without a boundary itself. Uploads are read as they arrive by ours, so the type
  // is set aside under a name of our own before routing; a client's header of that name is
  // dropped. The request is not const where the framework made it.
  http_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& request = const_cast<httplib::Request&>(req);
    request.headers.erase(kMultipartTypeHeader);
    const auto type = request.headers.find("Content-Type");
    if (type != request.headers.end() && type->second.rfind("multipart/form-data", 0) == 0) {
      std::string value = type->second;
      request.headers.erase("Content-Type");
      request.headers.emplace(kMultipartTypeHeader, std::move(value));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every method and path comes to dispatch(), which routes with our own table.
  http_.Get(".*", handle);
  http_.Post(".*", handle);
  http_.Post(".*", handle_body);
  http_.Delete(".*", handle);
  http_.Delete(".*", handle_body);
  http_.Put(".*", handle);
  http_.Put(".*", handle_body);
  http_.Patch(".*", handle);
  http_.Patch(".*", handle_body);
  http_.Options(".*", handle);
  // Also the framework's own answers (a malformed request line, a target too long).
  http_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("X-Request-ID")) res.set_header("X-Request-ID", next_request_id());
  });
  http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    http_log().debug("{} {} -> {}", req.method, vorlane::quoted(req.target), res.status);
  });
}

WebServer::~WebServer() = default;

void WebServer::get(std::string_view pattern, RouteHandler handler) {
  router_.add(Method::kGet, pattern);
  handlers_.push_back(std::move(handler));
}

void WebServer::post(std::string_view pattern, RouteHandler handler) {
  router_.add(Method::kPost, pattern);
  handlers_.push_back(std::move(handler));
}

void WebServer::del(std::string_view pattern, RouteHandler handler) {
  router_.add(Method::kDelete, pattern);
  handlers_.push_back(std::move(handler));
}

void WebServer::add_routes() {
  const auto index_page = [](const RequestContext&, httplib::Response& res) {
    return handle_index_page(res);
  };
  const auto static_file = [](const RequestContext& ctx, httplib::Response& res) {
    return handle_static_file(percent_decode(ctx.path), res);
  };
  get("/", index_page);
  get("/index.html", index_page);
  get("/favicon.ico", static_file);
  post("/search", with_query<SearchQSE>(
                      [](const RequestContext& ctx, const SearchQSE& qse, httplib::Response& res) {
                        return handle_search(ctx.state, qse, res);
                      }));
  post("/count", with_query<CountQSE>(
                     [](const RequestContext& ctx, const CountQSE& qse, httplib::Response& res) {
                       return handle_count(ctx.state, qse, res);
                     }));
  get("/attachment/:source_type/*",
      with_query<AttachmentQSE>(
          [](const RequestContext& ctx, const AttachmentQSE& qse, httplib::Response& res) {
            Result<AttachmentPath> path = AttachmentPath::from_captures(ctx.captures);
            if (!path.ok()) {
              res.status = 400;
              return Result<void>();
            }
            return handle_attachment(ctx.state, *path, qse, res);
          }));
  get("/status", [](const RequestContext& ctx, httplib::Response& res) {
    return handle_status(ctx.state, res);
  });
  post("/import", [](const RequestContext& ctx, httplib::Response& res) {
    return handle_import(ctx.state, content_type(ctx.request), body_reader(ctx), res);
  });
  get("/export", [](const RequestContext& ctx, httplib::Response& res) {
    return handle_export(ctx.state, res);
  });
  post("/clear", [](const RequestContext& ctx, httplib::Response& res) {
    return handle_clear(ctx.state, res);
  });
  del("/import_queue", [](const RequestContext& ctx, httplib::Response& res) {
    return handle_clear_import_queue(ctx.state, res);
  });
  router_.set_fallback(Method::kGet);
  handlers_.push_back(static_file);
}

void WebServer::dispatch(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader* body) {
  res.set_header("X-Request-ID", next_request_id());
  // Answers go out uncompressed. The framework would compress them for any browser, with
  // brotli at its slowest quality: over a second for a long timeline's counts and half a
  // second for highlight.js, which the page waits for, where loopback gains nothing from
  // smaller answers. The request object is the framework's own mutable one.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  // A body a handler leaves unread, or reads only in part (a refused or broken upload),
  // would be taken for the next request on the connection, so the connection ends here.
  if (carries_body(req)) res.set_header("Connection", "close");
  if (!guard_.allows(req.method, header(req, "Host"), header(req, "Origin"))) {
    http_log().debug("refused {} {} from host {} origin {}", req.method,
                     vorlane::quoted(req.target), header(req, "Host").value_or("(none)"),
                     header(req, "Origin").value_or("(none)"));
    res.status = 403;
    return;
  }
  const auto [path, query_string] = split_target(req.target);
  const std::optional<Method> method = method_from_text(req.method);
  const RouteMatch match = method ? router_.find(*method, path) : router_.find_unknown_method(path);
  if (match.kind == RouteMatch::Kind::kNotFound) {
    res.status = 404;
    return;
  }
  if (match.kind == RouteMatch::Kind::kWrongMethod) {
    res.status = 405;
    res.set_header("Allow", match.allow);
    return;
  }
  const QueryParams query = parse_query_string(query_string);
  const RequestContext ctx{req, state_, path, match.captures, query, body};
  Result<void> handled = Error("handler did not run");
  try {
    handled = handlers_[match.route](ctx, res);
  } catch (const std::exception& e) {
    handled = Error(std::string("exception: ") + e.what());
  } catch (...) {
    handled = Error("unknown exception");
  }
  if (!handled.ok()) {
    http_log().warn("{} {} failed: {}", req.method, vorlane::quoted(req.target),
                    handled.error().to_string());
    const std::string id = res.get_header_value("X-Request-ID");
    const std::string connection = res.get_header_value("Connection");
    res = httplib::Response();
    res.status = 500;
    res.set_header("X-Request-ID", id);
    if (!connection.empty()) res.set_header("Connection", connection);
  }
}

Result<uint16_t> WebServer::bind(const ListenAddress& address) {
  errno = 0;
  listen_fd_ = -1;
  int port = address.port;
  bool bound = false;
  if (address.port == 0) {
    port = http_.bind_to_any_port(address.host);
    bound = port > 0;
  } else {
    bound = http_.bind_to_port(address.host, address.port);
  }
  if (!bound) return Error(errno != 0 ? std::strerror(errno) : "cannot bind");
  // The framework listens with a backlog of 5; with many clients connecting at once the
  // rest would wait for SYN retransmissions. Listening again only raises the backlog.
  if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  return uint16_t(port);
}

Result<void> WebServer::run(const std::vector<ListenAddress>& candidates) {
  for (const ListenAddress& candidate : candidates) {
    web_log().debug("listening on {}...", candidate.to_string());
    const Result<uint16_t> port = bind(candidate);
    if (!port.ok()) {
      web_log().warn("failed to start server on {}: {}", candidate.to_string(),
                     port.error().to_string());
      continue;
    }
    ListenAddress bound = candidate;
    bound.port = *port;
    // Published once bound, with the real port: the browser must never be sent to an
    // address another program holds, nor to port 0.
    const std::string url = "http://" + bound.to_string();
    {
      std::scoped_lock lock(state_.settings->mu);
      state_.settings->settings.server_url = url;
    }
    web_log().info("serving the web interface on {}", url);
    if (stopping_) return {};
    if (http_.listen_after_bind()) return {};
    web_log().warn("failed to start server on {}: the server stopped accepting connections",
                   bound.to_string());
  }
  return Error("no address to listen on could be used");
}

void WebServer::stop() {
  stopping_ = true;
  http_.stop();
}

Result<void> serve(State state, const std::optional<std::string>& listen) {
  std::vector<ListenAddress> candidates;
  std::vector<std::string> allowed_hosts;
  bool any_address = false;
  if (listen) {
    APP_TRY_ASSIGN(candidates, resolve_listen_address(*listen));
    if (const std::optional<std::string> name = RequestGuard::host_name(*listen)) {
      allowed_hosts.push_back(*name);
    }
    for (const ListenAddress& address : candidates) {
      allowed_hosts.push_back(address.host);
      any_address = any_address || address.is_unspecified();
      if (!address.is_loopback()) {
        web_log().warn(
            "listening on {}: your archive becomes readable and changeable from the network",
            address.to_string());
      }
    }
  }
  spawn_importer(state.database, state.queue);
  for (ListenAddress& address : fallback_listen_addresses()) {
    candidates.push_back(std::move(address));
  }
  WebServer server(std::move(state), RequestGuard(std::move(allowed_hosts), any_address));
  return server.run(candidates);
}

Result<void> spawn_server(Database database, const ServeOptions& options) {
  State state = State::from_db(std::move(database), options.upload_dir);
  const std::shared_ptr<SharedSettings> settings = state.settings;
  struct Outcome {
    std::mutex mu;
    bool done = false;    // guarded by mu
    Result<void> result;  // guarded by mu
  };
  const auto outcome = std::make_shared<Outcome>();
  std::thread server;
  try {
    server = std::thread([state = std::move(state), listen = options.listen, outcome]() mutable {
      pthread_setname_np(pthread_self(), "server");
      Result<void> result;
      try {
        result = serve(std::move(state), listen);
      } catch (const std::exception& e) {
        result = Error(std::string("An error occurred in a thread: ") + e.what());
      }
      if (!result.ok()) {
        result = Error(std::move(result).error()).context("failed to start the web server");
      }
      std::scoped_lock lock(outcome->mu);
      outcome->result = std::move(result);
      outcome->done = true;
    });
  } catch (const std::system_error&) {
    return Error("failed to start side web server thread");
  }
  if (options.open) {
    for (;;) {
      std::this_thread::sleep_for(kOpenPollInterval);
      {
        std::scoped_lock lock(outcome->mu);
        if (outcome->done) {
          server.join();
          if (outcome->result.ok()) return Error("web server failed to start");
          return Error(outcome->result.error()).context("web server failed to start");
        }
      }
      std::optional<std::string> url;
      {
        std::scoped_lock lock(settings->mu);
        url = settings->settings.server_url;
      }
      // Opened without the settings lock: a browser launcher may take its time, and the
      // status page needs that lock meanwhile.
      if (url) {
        open_browser(*url);
        break;
      }
    }
  }
  server.join();
  std::scoped_lock lock(outcome->mu);
  return outcome->result;
}

}  // namespace app
