/*
 * Turns listen addresses into text and back, and classifies them. resolve_listen_address splits
 * "host:port", checks the port itself and leaves the host to the system resolver, which yields
 * numeric addresses; fallback_listen_addresses supplies fixed ones in the same form. The
 * classifying methods parse that numeric host again, choosing the address family by the ipv6 flag,
 * so host and flag must agree. Nothing here opens a socket.
 */
#include "web/listen_address.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace app {

// The brackets keep the colons of an IPv6 host apart from the one before the port, the form
// resolve_listen_address reads back.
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
    // With nothing after the bracket, as in "[::1]", the substring is empty rather than out of
    // range, so a missing port fails here.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") {
      return fail("invalid socket address");
    }
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    // Splits at the last colon, so an unbracketed "::1:80" gives host "::1" and port 80.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address");
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  uint32_t port = 0;
  // Five digits make at most 99999, so the sum below cannot overflow; the range check after the
  // loop then turns down values such as 70000.
  if (port_text.empty() || port_text.size() > 5) return fail("invalid port value");
  for (char c : port_text) {
    if (c < '0' || c > '9') return fail("invalid port value");
    port = port * 10 + uint32_t(c - '0');
  }
  if (port > 65535) return fail("invalid port value");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list one address several times, once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM means that the real reason is in errno. A failed lookup leaves no list to free.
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
    // Keeps the first of equal addresses, since listening twice on one address and port would
    // fail, and so preserves the resolver's order.
    const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const ListenAddress& x) {
      return x.host == address.host && x.ipv6 == address.ipv6;
    });
    if (!seen) addresses.push_back(std::move(address));
  }
  freeaddrinfo(found);
  if (addresses.empty()) return fail("no address for " + host);
  return addresses;
}

}  // namespace app
