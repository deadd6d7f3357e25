/*
 * Runs the web service: serve() gathers addresses and allowed hosts, starts the importer and hands
 * over to WebServer::run(), which binds one address and listens until stopped. Each request enters
 * dispatch(), which checks its length header, looks up the route, applies the guard and then calls
 * the route's handler. Handlers report a client's mistake by setting a status and returning
 * success; a returned error or an exception becomes a 500. The routes are fixed in the
 * constructor, before run() can accept a request, so lookups need no lock.
 */
#include "web/server.h"

#include <cstdint>
#include <exception>
#include <mutex>

#include "vorlane/core/log.h"

#include "app/import_queue.h"
#include "common/logging.h"
#include "web/import_export.h"

namespace app {
namespace {

// Workers for connections: at least one per logical processor, more while connections
// wait on the database or on slow clients. Each connection holds a worker while it lasts,
// and a client may take up to ConnectionLimits::head to send a request's head: enough
// workers that a few hundred dripping connections leave room for the page's own.
constexpr size_t kMaxConnectionWorkers = 512;

spdlog::logger& web_log() {
  return log("fennrake::web");
}

spdlog::logger& http_log() {
  return log("fennrake::web::http");
}

// Wraps fn so that it runs only with a query string that Qse::from_query() accepts. A bad one sets
// 400 and returns success, because dispatch() would turn an error into a 500.
template <typename Qse, typename Fn>
RouteHandler with_query(Fn fn) {
  return [fn](const RequestContext& ctx, HttpResponse& res) -> Result<void> {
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

// One "Content-Length" of decimal digits that fits in 64 bits, or none at all. The
// framework would read "-1" or a number past 2^64 as a length of its own making.
bool valid_content_length(const HttpRequest& req) {
  const size_t count = req.header_count("Content-Length");
  if (count == 0) return true;
  // Repeated headers are refused even when they agree, so there is never a choice between two
  // lengths.
  if (count > 1) return false;
  const std::string_view text = *req.header("Content-Length");
  // 2^64 - 1 has 20 digits. Longer texts are refused even if leading zeros would make them fit.
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a last digit of
    // 5 gives a limit of the same number and passes, while 6 gives a limit one lower and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The request target's path and query string as sent.
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

}  // namespace

// The callback holds `this`, so the server must stay where it was built; its copy operations are
// deleted.
WebServer::WebServer(State state, RequestGuard guard, ConnectionLimits limits)
    : state_(std::move(state)),
      guard_(std::move(guard)),
      http_([this](const HttpRequest& req, HttpResponse& res) { dispatch(req, res); },
            kMaxConnectionWorkers, limits) {
  add_routes();
}

RouteHandler WebServer::one_export_at_a_time(RouteHandler handler) {
  return [this, handler = std::move(handler)](const RequestContext& ctx,
                                              HttpResponse& res) -> Result<void> {
    // exchange() tests and sets in one step, so of two simultaneous requests just one sees false.
    // The refused one returns before `release` exists and so leaves the other's flag set.
    if (exporting_.exchange(true)) {
      http_log().info("refused an export while another is being built");
      res.status = 503;
      res.set_header("Retry-After", "10");
      res.set_content("an export is already being prepared; try again once it is done",
                      "text/plain");
      return {};
    }
    // Released once the archive is built: sending it takes no lock.
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = false; }
    } release{exporting_};
    return handler(ctx, res);
  };
}

// The flag `true` marks a page file, which dispatch() exempts from the Sec-Fetch-Site check; a
// route that reads or changes the archive must leave it out.
void WebServer::add_routes() {
  const RouteHandler index_page = [](const RequestContext&, HttpResponse& res) {
    return handle_index_page(res);
  };
  const RouteHandler static_file = [](const RequestContext& ctx, HttpResponse& res) {
    // The path is decoded here because ctx.path is as sent: "/a%20b.js" asks for "/a b.js".
    return handle_static_file(percent_decode(ctx.path), ctx.request.header("If-None-Match"), res);
  };
  router_.add(Method::kGet, "/", {index_page, true});
  router_.add(Method::kGet, "/index.html", {index_page, true});
  // Having its own pattern makes a POST here a 405; a POST to a path served by the fallback is a
  // 404.
  router_.add(Method::kGet, "/favicon.ico", {static_file, true});
  router_.add(Method::kPost, "/search",
              {with_query<SearchQSE>(
                  [](const RequestContext& ctx, const SearchQSE& qse, HttpResponse& res) {
                    return handle_search(ctx.state, qse, res);
                  })});
  router_.add(
      Method::kPost, "/count",
      {with_query<CountQSE>([](const RequestContext& ctx, const CountQSE& qse, HttpResponse& res) {
        return handle_count(ctx.state, qse, res);
      })});
  // At least one segment must follow the source type. "/attachment/x" does not match and a GET for
  // it goes to the static file fallback.
  router_.add(Method::kGet, "/attachment/:source_type/*",
              {with_query<AttachmentQSE>(
                  [](const RequestContext& ctx, const AttachmentQSE& qse, HttpResponse& res) {
                    Result<AttachmentPath> path = AttachmentPath::from_captures(ctx.captures);
                    if (!path.ok()) {
                      res.status = 400;
                      return Result<void>();
                    }
                    return handle_attachment(ctx.state, *path, qse, res);
                  })});
  router_.add(Method::kGet, "/status", {[](const RequestContext& ctx, HttpResponse& res) {
                return handle_status(ctx.state, res);
              }});
  router_.add(Method::kPost, "/import", {[](const RequestContext& ctx, HttpResponse& res) {
                return handle_import(ctx.state, ctx.request.header("Content-Type"),
                                     ctx.request.body, res);
              }});
  router_.add(Method::kGet, "/export",
              {one_export_at_a_time([](const RequestContext& ctx, HttpResponse& res) {
                return handle_export(ctx.state, res);
              })});
  router_.add(Method::kPost, "/clear", {[](const RequestContext& ctx, HttpResponse& res) {
                return handle_clear(ctx.state, res);
              }});
  router_.add(Method::kDelete, "/import_queue", {[](const RequestContext& ctx, HttpResponse& res) {
                return handle_clear_import_queue(ctx.state, res);
              }});
  router_.set_fallback(Method::kGet, {static_file, true});
}

// Called for each request, possibly on several workers at once, so what it shares must be
// constant, atomic or locked.
void WebServer::dispatch(const HttpRequest& req, HttpResponse& res) {
  if (!valid_content_length(req)) {
    http_log().debug("refused {} {}: bad Content-Length", req.method, vorlane::quoted(req.target));
    res.status = 400;
    // Without a usable length the end of the body is unknown, and so is the start of a next
    // request on this connection.
    res.close_connection();
    return;
  }
  const auto [path, query_string] = split_target(req.target);
  const std::optional<Method> method = method_from_text(req.method);
  // The lookup precedes the guard because the guard's second test depends on the route found. The
  // guard still answers before any 404 or 405, so a refused request learns nothing about the
  // routes.
  const RouteMatch match = method ? router_.find(*method, path) : router_.find_unknown_method(path);
  const bool page_file =
      match.kind == RouteMatch::Kind::kFound && router_.action(match.route).page_file;
  const std::optional<std::string_view> fetch_site = req.header("Sec-Fetch-Site");
  // The guard gets the method as sent, not the parsed one, since it must also judge methods no
  // route has. Page files skip the Sec-Fetch-Site test but not the Host and Origin test.
  if (!guard_.allows(req.method, req.header("Host"), req.header("Origin")) ||
      (!page_file && RequestGuard::from_another_site(fetch_site))) {
    http_log().debug("refused {} {} from host {} origin {} site {}", req.method,
                     vorlane::quoted(req.target), req.header("Host").value_or("(none)"),
                     req.header("Origin").value_or("(none)"), fetch_site.value_or("(none)"));
    res.status = 403;
    return;
  }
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
  // The context refers to locals of this call and to the request, so a handler must not keep it
  // after returning.
  const RequestContext ctx{req, state_, path, match.captures, query};
  Result<void> handled = Error("handler did not run");
  try {
    handled = router_.action(match.route).handler(ctx, res);
  } catch (const std::exception& e) {
    handled = Error(std::string("exception: ") + e.what());
  } catch (...) {
    handled = Error("unknown exception");
  }
  if (!handled.ok()) {
    http_log().warn("{} {} failed: {}", req.method, vorlane::quoted(req.target),
                    handled.error().to_string());
    // Starting over drops any status, headers or body the handler had already set, but its wish to
    // close the connection has to survive.
    const bool closes = res.closes_connection();
    res = HttpResponse();
    res.status = 500;
    if (closes) res.close_connection();
  }
}

// Tries the candidates in order. Returns success only after a stop or a normal end of listening; a
// candidate that fails at either binding or listening passes the turn to the next.
Result<void> WebServer::run(const std::vector<ListenAddress>& candidates) {
  for (const ListenAddress& candidate : candidates) {
    web_log().debug("listening on {}...", candidate.to_string());
    const Result<uint16_t> port = http_.bind(candidate.host, candidate.port);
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
    // Catches a stop() that arrived before listening began, which would otherwise go on to serve.
    if (stopping_) return {};
    if (http_.listen_after_bind()) return {};
    web_log().warn("failed to start server on {}: the server stopped accepting connections",
                   bound.to_string());
  }
  return Error("no address to listen on could be used");
}

void WebServer::stop() {
  // Set before the listener is stopped, so that run() sees the flag if it has not started
  // listening yet.
  stopping_ = true;
  http_.stop();
}

Result<void> serve(State state, const std::optional<std::string>& listen) {
  std::vector<ListenAddress> candidates;
  std::vector<std::string> allowed_hosts;
  bool any_address = false;
  if (listen) {
    // An address that cannot be resolved returns here, before the importer is started.
    APP_TRY_ASSIGN(candidates, resolve_listen_address(*listen));
    // The name as typed and the addresses it resolved to are all allowed, since a browser sends in
    // Host whatever its user entered.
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
  // Appended after the --listen addresses, so they are tried only if none of those can be used.
  for (ListenAddress& address : fallback_listen_addresses()) {
    candidates.push_back(std::move(address));
  }
  // `state` is moved from here, so the importer has to be started above.
  WebServer server(std::move(state), RequestGuard(std::move(allowed_hosts), any_address));
  return server.run(candidates);
}

}  // namespace app
