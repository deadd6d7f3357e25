/*
 * Checks RequestGuard on plain strings, with no server running: host_name cuts a Host value down
 * to a lower-case name, allows weighs method, Host and Origin together, and from_another_site
 * judges a fetch metadata value. The guard built without arguments accepts loopback hosts; the
 * later ones are widened with listen names or a flag for address literals. An absent header is
 * passed as nullopt, which is not the same input as an empty string.
 */
#include "web/request_guard.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(RequestGuardTest, HostNames) {
  EXPECT_EQ(RequestGuard::host_name("127.0.0.1:29804"), "127.0.0.1");
  EXPECT_EQ(RequestGuard::host_name("LocalHost"), "localhost");
  EXPECT_EQ(RequestGuard::host_name("[::1]:80"), "::1");
  // In order: nothing at all, a port without a host, an unclosed bracket, a port that is not a
  // number, an empty port, and text after the closing bracket.
  for (const char* bad : {"", ":80", "[::1", "a:b", "a:", "[::1]x"}) {
    EXPECT_EQ(RequestGuard::host_name(bad), std::nullopt) << bad;
  }
}

TEST(RequestGuardTest, LoopbackOnlyByDefault) {
  const RequestGuard guard;
  struct Case {
    const char* method;
    const char* host;    // nullptr: no Host header
    const char* origin;  // nullptr: no Origin header
    bool allowed;
  };
  const Case cases[] = {
      {"GET", "127.0.0.1:29804", nullptr, true},
      {"GET", "127.8.9.10", nullptr, true},
      {"GET", "localhost:29804", nullptr, true},
      {"GET", "[::1]:29804", nullptr, true},
      {"GET", "[::ffff:127.0.0.1]:1", nullptr, true},
      // A page whose name was re-pointed at 127.0.0.1 sends its own name.
      {"GET", "rebind.example:29804", nullptr, false},
      {"GET", "localhost.example", nullptr, false},
      {"GET", "10.0.0.1:29804", nullptr, false},
      {"GET", nullptr, nullptr, false},
      // Reading is not changing: a foreign page cannot read the answer anyway.
      {"GET", "127.0.0.1:29804", "https://evil.example", true},
      // The page's own writes, and those of tools that send no Origin.
      {"POST", "127.0.0.1:29804", "http://127.0.0.1:29804", true},
      {"POST", "localhost:29804", "http://LOCALHOST:29804", true},
      {"DELETE", "127.0.0.1:29804", nullptr, true},
      // Cross-site writes.
      {"POST", "127.0.0.1:29804", "https://evil.example", false},
      {"POST", "127.0.0.1:29804", "null", false},
      {"POST", "127.0.0.1:29804", "http://localhost:29804", false},
      {"POST", "127.0.0.1:29804", "http://127.0.0.1:29805", false},
      {"DELETE", "127.0.0.1:29804", "http://evil.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " host " + (c.host ? c.host : "-") + " origin " +
                 (c.origin ? c.origin : "-"));
    // Building a string_view from a null pointer is undefined, so nullptr has to become nullopt
    // before the call.
    const auto opt = [](const char* v) {
      return v ? std::optional<std::string_view>(v) : std::nullopt;
    };
    EXPECT_EQ(guard.allows(c.method, opt(c.host), opt(c.origin)), c.allowed);
  }
}

TEST(RequestGuardTest, TheListenAddressIsAllowed) {
  const RequestGuard named({"archive.lan", "192.168.1.5"});
  EXPECT_TRUE(named.allows("GET", "Archive.LAN:8080", std::nullopt));
  EXPECT_TRUE(named.allows("GET", "192.168.1.5:8080", std::nullopt));
  EXPECT_FALSE(named.allows("GET", "192.168.1.6:8080", std::nullopt));
  // Listening on every interface: any address literal, still no other name.
  const RequestGuard any({"0.0.0.0"}, true);
  EXPECT_TRUE(any.allows("GET", "192.168.1.6:8080", std::nullopt));
  EXPECT_TRUE(any.allows("GET", "[fe80::1]:8080", std::nullopt));
  EXPECT_FALSE(any.allows("GET", "rebind.example:8080", std::nullopt));
}

TEST(RequestGuardTest, AnotherSiteByFetchMetadata) {
  // The whole value is compared, ignoring case, so "cross-site2" does not count. A missing value
  // does not count as another site either.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"cross-site", true}, {"same-site", true},   {"Cross-Site", true}, {"same-origin", false},
      {"none", false},      {std::nullopt, false}, {"", false},          {"cross-site2", false},
  };
  for (const auto& [site, another] : cases) {
    EXPECT_EQ(RequestGuard::from_another_site(site), another) << site.value_or("(none)");
  }
}

}  // namespace
}  // namespace app
