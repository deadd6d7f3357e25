/*
 * Turns a request path into a route index and a query string into decoded pairs. The path is split
 * into decoded segments, then two passes run over routes_: best_pattern() picks the most literal
 * pattern that fits, and route_for() looks for a route with that pattern and the request's method,
 * or collects the methods for a 405. The fallback sits in the same vector so that its index works
 * like the others, and both passes skip it. Lookups change no member, so they may run in parallel
 * once the last route is added.
 */
#include "web/router.h"

#include <algorithm>

#include "vorlane/core/result.h"

#include "common/text.h"

namespace app {
namespace {

// The value of one hex digit in either case, or -1, which percent_decode() takes as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The segments of a path as sent: "/" has none, "/a//b/" has "a", "", "b", "".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty() || path == "/") return segments;
  if (path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    // Splitting comes before decoding, so an encoded slash stays inside its segment: "/a%2Fb" is
    // the one segment "a/b", while "/a/b" is two.
    segments.push_back(percent_decode(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

std::optional<Method> method_from_text(std::string_view text) {
  // The comparison is case-sensitive, so "get" is an unknown method.
  if (text == "GET" || text == "HEAD") return Method::kGet;
  if (text == "POST") return Method::kPost;
  if (text == "DELETE") return Method::kDelete;
  return std::nullopt;
}

std::string_view method_text(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

// The result points into this object and is valid while it lives unchanged. If a pattern uses a
// name twice, the leftmost capture is returned.
std::optional<std::string_view> PathCaptures::get(std::string_view name) const {
  for (const auto& [key, value] : named) {
    if (key == name) return value;
  }
  return std::nullopt;
}

size_t Router::add(Method method, std::string_view pattern, RouteAction action) {
  VL_CHECK(!pattern.empty() && pattern.front() == '/', "route pattern must start with /");
  Route route{method, {}, std::move(action)};
  if (pattern != "/") {
    pattern.remove_prefix(1);
    for (;;) {
      const size_t slash = pattern.find('/');
      const std::string_view text = pattern.substr(0, slash);
      if (text == "*") {
        VL_CHECK(slash == std::string_view::npos, "* must be the last segment of a route");
        route.segments.push_back({SegmentKind::kRest, ""});
      } else if (!text.empty() && text.front() == ':') {
        route.segments.push_back({SegmentKind::kParam, std::string(text.substr(1))});
      } else {
        route.segments.push_back({SegmentKind::kLiteral, std::string(text)});
      }
      if (slash == std::string_view::npos) break;
      pattern.remove_prefix(slash + 1);
    }
  }
  routes_.push_back(std::move(route));
  return routes_.size() - 1;
}

size_t Router::set_fallback(Method method, RouteAction action) {
  routes_.push_back(Route{method, {{SegmentKind::kRest, ""}}, std::move(action)});
  fallback_ = std::pair{method, routes_.size() - 1};
  return routes_.size() - 1;
}

// Ignores methods, so that route_for() can tell a 405 from a 404. The returned pointer leads into
// routes_ and is invalidated by adding a route.
const std::vector<Router::Segment>* Router::best_pattern(const std::vector<std::string>& path,
                                                         PathCaptures& captures) const {
  const std::vector<Segment>* best = nullptr;
  for (size_t i = 0; i < routes_.size(); ++i) {
    if (fallback_ && fallback_->second == i) continue;
    const std::vector<Segment>& segments = routes_[i].segments;
    const bool has_rest = !segments.empty() && segments.back().kind == SegmentKind::kRest;
    const size_t fixed = segments.size() - (has_rest ? 1 : 0);
    if (has_rest ? path.size() <= fixed : path.size() != fixed) continue;
    bool matches = true;
    for (size_t s = 0; s < fixed && matches; ++s) {
      matches = segments[s].kind != SegmentKind::kLiteral || segments[s].text == path[s];
    }
    if (!matches) continue;
    // More literal wins, from the left; kinds are ordered literal < param < rest.
    const bool better = best == nullptr || std::lexicographical_compare(
                                               segments.begin(), segments.end(), best->begin(),
                                               best->end(), [](const Segment& a, const Segment& b) {
                                                 return int(a.kind) < int(b.kind);
                                               });
    if (better) best = &segments;
  }
  if (best == nullptr) return nullptr;
  captures = {};
  // Before the rest segment each pattern segment stands for exactly one path segment, so s indexes
  // both.
  for (size_t s = 0; s < best->size(); ++s) {
    const Segment& segment = (*best)[s];
    if (segment.kind == SegmentKind::kParam) {
      captures.named.emplace_back(segment.text, path[s]);
    } else if (segment.kind == SegmentKind::kRest) {
      captures.rest.assign(path.begin() + std::ptrdiff_t(s), path.end());
    }
  }
  return best;
}

// An absent method stands for one no route can have; it matches neither a route nor the fallback,
// leaving 404 or 405.
RouteMatch Router::route_for(std::optional<Method> method, std::string_view path) const {
  const std::vector<std::string> segments = split_path(path);
  RouteMatch match;
  const std::vector<Segment>* best = best_pattern(segments, match.captures);
  if (best == nullptr) {
    // "/" has no segments and the fallback's "*" needs one or more, so an unrouted "/" stays a
    // 404.
    if (method && fallback_ && fallback_->first == *method && !segments.empty()) {
      match.kind = RouteMatch::Kind::kFound;
      match.route = fallback_->second;
      match.captures.rest = segments;
    }
    return match;
  }
  // Every route with the winning pattern's segments (several methods may share a path).
  for (size_t i = 0; i < routes_.size(); ++i) {
    const std::vector<Segment>& segments_i = routes_[i].segments;
    // Parameter names count too, so routes that share a path under several methods must name their
    // parameters alike to be found together.
    const bool same = std::equal(
        segments_i.begin(), segments_i.end(), best->begin(), best->end(),
        [](const Segment& a, const Segment& b) { return a.kind == b.kind && a.text == b.text; });
    if (!same || (fallback_ && fallback_->second == i)) continue;
    if (method && routes_[i].method == *method) {
      match.kind = RouteMatch::Kind::kFound;
      match.route = i;
      // Routes with other methods may have been listed before this one was reached.
      match.allow.clear();
      return match;
    }
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += method_text(routes_[i].method);
  }
  match.kind = RouteMatch::Kind::kWrongMethod;
  match.captures = {};
  return match;
}

RouteMatch Router::find(Method method, std::string_view path) const {
  return route_for(method, path);
}

RouteMatch Router::find_unknown_method(std::string_view path) const {
  return route_for(std::nullopt, path);
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie within the text, so "%4" at the end is copied as it stands. Output is
    // never decoded again: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

QueryParams parse_query_string(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Advancing before the empty check lets "a=1&&b=2" skip the gap and still move on.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // The first "=" separates: "a=b=c" has the value "b=c", and "a" alone has an empty value.
    // Decoding follows the splitting, so "%26" and "%3D" can be part of a key or value.
    const size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    params.emplace_back(lossy_utf8(percent_decode(key, true)),
                        lossy_utf8(percent_decode(value, true)));
  }
  return params;
}

Result<std::optional<std::string>> QueryReader::optional_text(std::string_view key) const {
  std::optional<std::string> found;
  // The scan goes on after a hit, since a second occurrence is an error even with the same value.
  for (const auto& [k, v] : params_) {
    if (k != key) continue;
    if (found) return Error("duplicate field `" + std::string(key) + "`");
    found = v;
  }
  return found;
}

Result<std::string> QueryReader::required_text(std::string_view key) const {
  APP_TRY_ASSIGN(std::optional<std::string> value, optional_text(key));
  if (!value) return Error("missing field `" + std::string(key) + "`");
  return std::move(*value);
}

Result<std::optional<uint32_t>> QueryReader::optional_u32(std::string_view key) const {
  APP_TRY_ASSIGN(std::optional<std::string> value, optional_text(key));
  // An absent key is a success holding nothing, unlike a malformed number, which is an error.
  if (!value) return std::optional<uint32_t>();
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Parsing in 64 bits lets the range check see the excess: 4294967295 is accepted, 4294967296
  // refused rather than wrapped to 0.
  const std::optional<uint64_t> number = parse_u64(digits);
  if (!number || *number > UINT32_MAX) {
    return Error("invalid digit found in `" + std::string(key) + "`: " + *value);
  }
  return std::optional<uint32_t>(uint32_t(*number));
}

}  // namespace app
