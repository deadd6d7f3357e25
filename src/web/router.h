#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

// The route table of the web service: which handler a method and a path reach, and the
// query strings handlers read. Independent of the HTTP framework.
namespace app {

struct RequestContext;  // web/server.h
class HttpResponse;     // web/http_message.h

// A route's handler. An error is answered 500 with an empty body.
using RouteHandler = std::function<Result<void>(const RequestContext&, HttpResponse&)>;

// What a route does with the requests it matches.
struct RouteAction {
  RouteHandler handler;
  bool page_file = false;  // serves the page's own files, which any site may link to
};

enum class Method { kGet, kPost, kDelete };

// "GET", "POST", "DELETE"; HEAD counts as GET (answered without its body). Nothing for
// any other method.
std::optional<Method> method_from_text(std::string_view text);
std::string_view method_text(Method method);

// What a path pattern captured: ":name" segments by name, and the segments "*" matched.
// Captured segments are percent-decoded (bytes, not checked for UTF-8).
struct PathCaptures {
  std::vector<std::pair<std::string, std::string>> named;
  std::vector<std::string> rest;

  // The segment captured as `name`, or nothing.
  std::optional<std::string_view> get(std::string_view name) const;
};

// Where a request goes.
struct RouteMatch {
  enum class Kind {
    kFound,        // `route` handles it, with `captures`
    kNotFound,     // 404: no route has that path
    kWrongMethod,  // 405: routes have that path, with the methods in `allow`
  };
  Kind kind = Kind::kNotFound;
  size_t route = 0;  // index in the order of add() and set_fallback()
  PathCaptures captures;
  std::string allow;  // "GET", or "GET, POST" for several
};

// Routes by method and path pattern. A pattern is "/" or "/" followed by segments
// separated by "/": a literal segment, ":name" (one segment, captured under name), or "*"
// as the last segment (one or more segments, captured in order). Where several patterns
// match a path, the one whose segments are more literal wins, compared from the left: a
// literal before ":name" before "*". Not thread-safe while routes are added; find() is
// thread-safe afterwards.
class Router {
 public:
  // Adds a route and returns its index. REQUIRES: a well-formed pattern.
  size_t add(Method method, std::string_view pattern, RouteAction action = {});
  // The route for a path that no pattern matches, for `method` only: any other method on
  // such a path is a 404, never a 405. Returns its index.
  size_t set_fallback(Method method, RouteAction action = {});
  // The action of route `route`. REQUIRES: an index add() or set_fallback() returned.
  const RouteAction& action(size_t route) const { return routes_[route].action; }

  // `path` is the path of the request target as sent, without its query string.
  RouteMatch find(Method method, std::string_view path) const;
  // Like find() for a method that no route can have (PUT, OPTIONS, ...): a 405 where a
  // pattern matches the path, else a 404.
  RouteMatch find_unknown_method(std::string_view path) const;

 private:
  enum class SegmentKind { kLiteral, kParam, kRest };
  struct Segment {
    SegmentKind kind;
    std::string text;  // the literal, or the parameter's name
  };
  struct Route {
    Method method;
    std::vector<Segment> segments;
    RouteAction action;
  };

  // The segments of the best pattern matching `path`, or nullptr; fills `captures`.
  const std::vector<Segment>* best_pattern(const std::vector<std::string>& path,
                                           PathCaptures& captures) const;
  RouteMatch route_for(std::optional<Method> method, std::string_view path) const;

  std::vector<Route> routes_;
  std::optional<std::pair<Method, size_t>> fallback_;  // method and route index
};

// The decoded pairs of a query string (application/x-www-form-urlencoded: "+" is a space,
// %XX a byte, a malformed escape stays as written; invalid UTF-8 becomes U+FFFD), in order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
QueryParams parse_query_string(std::string_view query);

// Percent-decodes `text` ("%41" -> "A"; a malformed escape stays as written). With
// `plus_is_space`, "+" decodes to a space (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Reading one query record: each key a record names may occur at most once.
class QueryReader {
 public:
  explicit QueryReader(const QueryParams& params) : params_(params) {}

  // The value of a key that must be there once.
  Result<std::string> required_text(std::string_view key) const;
  // The value of a key that may be there once.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // An unsigned 32-bit decimal number (an optional leading "+", then digits).
  Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;

 private:
  const QueryParams& params_;
};

}  // namespace app
