#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "app/state.h"
#include "common/error.h"
#include "db/database.h"
#include "web/handlers.h"
#include "web/request_guard.h"
#include "web/router.h"

// The local web service: the HTTP server on its own thread, its route table, the choice of
// listen address, and the start-up of `fennrake serve`.
namespace app {

// The options of `fennrake serve`.
struct ServeOptions {
  std::optional<std::string> listen;       // "host:port" tried before the fallback addresses
  bool open = false;                       // open the page in a browser once the server listens
  std::filesystem::path upload_dir = ".";  // where uploaded archives wait for their import
};

// One socket address to listen on, its host as a numeric address.
struct ListenAddress {
  std::string host;   // "127.0.0.1", "::1"
  uint16_t port = 0;  // 0: any free port
  bool ipv6 = false;

  // "127.0.0.1:29804", "[::1]:0".
  std::string to_string() const;
  bool is_loopback() const;
  // 0.0.0.0 or ::, every interface.
  bool is_unspecified() const;
};

// The addresses tried after any --listen address, in order: 127.0.0.1 ports 29804 to 29807
// and 8000, then any free port on 127.0.0.1, then any free port on [::1]. Loopback only.
std::vector<ListenAddress> fallback_listen_addresses();

// The addresses of "host:port" (a literal address, "[v6]:port", or a name resolved to all
// its addresses, in the resolver's order). Fails with "failed to parse listen address: "
// and the reason, e.g. for a missing port or an unknown name.
Result<std::vector<ListenAddress>> resolve_listen_address(std::string_view text);

// What a request sees: the request, the state, what its route extracted, and the body
// reader of a request that carries a body (nullptr otherwise).
struct RequestContext {
  const httplib::Request& request;
  const WebState& state;
  std::string_view path;  // the request target's path as sent
  const PathCaptures& captures;
  const QueryParams& query;
  const httplib::ContentReader* body = nullptr;
};

// A route's handler. An error is answered 500 with an empty body.
using RouteHandler = std::function<Result<void>(const RequestContext&, httplib::Response&)>;

// The HTTP server over the application state, with the route table. Requests are refused
// with 403 unless `guard` allows them; every answer carries "X-Request-ID" and
// "Content-Length".
class WebServer {
 public:
  WebServer(State state, RequestGuard guard);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds the first of `candidates` that can be bound (a failure is logged at warn and
  // the next one tried), publishes "http://" + the bound address as the settings' server
  // URL, and serves until stop(). Fails when no candidate can be used.
  Result<void> run(const std::vector<ListenAddress>& candidates);
  // Makes run() return. Thread-safe. REQUIRES: the server is listening (is_running()).
  void stop();
  bool is_running() const { return http_.is_running(); }

 private:
  void add_routes();
  void get(std::string_view pattern, RouteHandler handler);
  void post(std::string_view pattern, RouteHandler handler);
  void del(std::string_view pattern, RouteHandler handler);
  void dispatch(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* body);
  Result<uint16_t> bind(const ListenAddress& address);

  // Constant after construction.
  State state_;
  RequestGuard guard_;
  Router router_;
  std::vector<RouteHandler> handlers_;  // by route index
  httplib::Server http_;

  std::atomic<bool> stopping_{false};
  std::atomic<int> listen_fd_{-1};  // the socket being bound, from the socket options hook
};

// The server thread's work: starts the importer thread on `state`, then runs a WebServer
// on the --listen address (when given) and the fallback addresses. Without --listen, or
// with a loopback one, only loopback addresses are bound; a --listen address that is not
// loopback is logged at warn, since the archive becomes reachable from the network. Fails
// when `listen` cannot be resolved or no address can be used.
Result<void> serve(State state, const std::optional<std::string>& listen);

// `fennrake serve`: makes the application state from `database`, runs serve() on a thread
// named "server", opens the browser once the server URL is published (with `open`), and
// waits for the server thread. Fails with "failed to start side web server thread", with
// "web server failed to start" when the server ends before it listens (with `open`), or
// with the server's own failure ("failed to start the web server" and its cause).
Result<void> spawn_server(Database database, const ServeOptions& options);

}  // namespace app
