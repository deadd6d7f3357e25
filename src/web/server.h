#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "common/error.h"
#include "web/handlers.h"
#include "web/http_message.h"
#include "web/http_server.h"
#include "web/listen_address.h"
#include "web/request_guard.h"
#include "web/router.h"

// The local web service: the route table over the application state, served on the first
// listen address that can be bound, and the server thread's work.
namespace app {

// What a request sees: the request, the state, and what its route extracted.
struct RequestContext {
  const HttpRequest& request;
  const WebState& state;
  std::string_view path;  // the request target's path as sent
  const PathCaptures& captures;
  const QueryParams& query;
};

// The web service over the application state. Requests are refused with 403 unless
// `guard` allows them, and, except for the page's own files, when the browser says another
// site's page sent them ("Sec-Fetch-Site"); a "Content-Length" that is not one decimal
// number is refused with 400. One export is built at a time: another asked meanwhile is
// answered 503 with a message. Every answer carries "X-Request-ID" and "Content-Length".
class WebServer {
 public:
  WebServer(State state, RequestGuard guard, ConnectionLimits limits = {});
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
  RouteHandler one_export_at_a_time(RouteHandler handler);
  void dispatch(const HttpRequest& req, HttpResponse& res);

  // Constant after construction.
  State state_;
  RequestGuard guard_;
  Router router_;
  HttpServer http_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> exporting_{false};  // an export is being built
};

// The server thread's work: starts the importer thread on `state`, then runs a WebServer
// on the --listen address (when given) and the fallback addresses. Without --listen, or
// with a loopback one, only loopback addresses are bound; a --listen address that is not
// loopback is logged at warn, since the archive becomes reachable from the network. Fails
// when `listen` cannot be resolved or no address can be used.
Result<void> serve(State state, const std::optional<std::string>& listen);

}  // namespace app
