#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// Where the web service listens: the addresses it tries, and the --listen text read as
// addresses.
namespace app {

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

}  // namespace app
