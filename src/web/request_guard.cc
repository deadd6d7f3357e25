/*
 * Decides from a request's headers whether it is addressed to this service and comes from its own
 * pages. allows() reduces Host to a bare lower-case name through host_name(), accepts it if it is
 * loopback, configured or a permitted address literal, and then compares Origin with Host for
 * methods that may change something. from_another_site() is a separate test that allows() does not
 * call. Names are compared as text and never looked up.
 */
#include "web/request_guard.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace app {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// inet_pton takes only the full dotted form, so a short form such as "127.1" does not count as an
// address.
bool is_ipv4(const std::string& name, in_addr* out) {
  return inet_pton(AF_INET, name.c_str(), out) == 1;
}

bool is_ipv6(const std::string& name, in6_addr* out) {
  return inet_pton(AF_INET6, name.c_str(), out) == 1;
}

bool is_loopback(const std::string& name) {
  // Expects a lower-case name, as host_name() returns it. The form with a final dot is the same
  // name written as absolute.
  if (name == "localhost" || name == "localhost.") return true;
  in_addr v4{};
  if (is_ipv4(name, &v4)) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (is_ipv6(name, &v6)) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

RequestGuard::RequestGuard(std::vector<std::string> extra_hosts, bool any_address_literal)
    : any_address_literal_(any_address_literal) {
  for (const std::string& host : extra_hosts) {
    // Lowered once here because host_name() lowers what it is compared with. Entries need to be
    // bare names, since that result has no port or brackets.
    extra_hosts_.push_back(lower(host));
  }
}

std::optional<std::string> RequestGuard::host_name(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::string_view name;
  std::string_view rest;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
  } else {
    // An IPv6 address without brackets fails: "::1" splits at its first colon into an empty name
    // and a rest that is no port. "[::1]:8080" gives "::1".
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (name.empty()) return std::nullopt;
  return lower(name);
}

bool RequestGuard::allowed_host(std::string_view host) const {
  const std::optional<std::string> name = host_name(host);
  if (!name) return false;
  if (is_loopback(*name)) return true;
  if (std::find(extra_hosts_.begin(), extra_hosts_.end(), *name) != extra_hosts_.end()) {
    return true;
  }
  if (any_address_literal_) {
    in_addr v4{};
    in6_addr v6{};
    return is_ipv4(*name, &v4) || is_ipv6(*name, &v6);
  }
  return false;
}

// A missing header gives false, as do "same-origin" and "none". "same-site" counts as another site
// because it includes, for example, a page from another port of the same host.
bool RequestGuard::from_another_site(std::optional<std::string_view> sec_fetch_site) {
  if (!sec_fetch_site) return false;
  const std::string site = lower(*sec_fetch_site);
  return site == "cross-site" || site == "same-site";
}

bool RequestGuard::allows(std::string_view method, std::optional<std::string_view> host,
                          std::optional<std::string_view> origin) const {
  if (!host || !allowed_host(*host)) return false;
  if (!origin || method == "GET" || method == "HEAD" || method == "OPTIONS") return true;
  // The page's own requests carry its origin, which is the address it was loaded from.
  return lower(*origin) == "http://" + lower(*host);
}

}  // namespace app
