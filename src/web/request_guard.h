#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which requests the web service answers at all. Every page the user's browser opens can
// send requests to the local server: a cross-site form can POST to it, and a page whose
// name is re-pointed at 127.0.0.1 (DNS rebinding) can even read the answers. So a request
// must name this server in its Host header, and a request that changes something must not
// come from another site's page.
namespace app {

class RequestGuard {
 public:
  // Allows, besides loopback addresses and "localhost", the host names in `extra_hosts`
  // (the --listen host and the addresses it resolved to), compared without case. With
  // `any_address_literal`, for a server listening on every interface, any IP address
  // literal is allowed too: a rebinding page always sends a name, never an address.
  explicit RequestGuard(std::vector<std::string> extra_hosts = {},
                        bool any_address_literal = false);

  // True when the request may be answered: its Host names this server (an absent Host
  // names nothing), and a request other than GET, HEAD or OPTIONS that carries an Origin
  // comes from "http://" + that same Host. Thread-safe.
  bool allows(std::string_view method, std::optional<std::string_view> host,
              std::optional<std::string_view> origin) const;

  // True when the browser says another site's page sent the request: a "Sec-Fetch-Site"
  // of "cross-site" or "same-site" (another port or name of this machine counts). The
  // page's own requests say "same-origin", and a typed address or bookmark "none".
  static bool from_another_site(std::optional<std::string_view> sec_fetch_site);

  // The host name of a Host header value ("[::1]:80" -> "::1", "Example:1" -> "example"),
  // lower-cased; nothing when it is malformed.
  static std::optional<std::string> host_name(std::string_view host);

 private:
  bool allowed_host(std::string_view host) const;

  std::vector<std::string> extra_hosts_;
  bool any_address_literal_ = false;
};

}  // namespace app
