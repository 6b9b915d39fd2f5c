/*
 * Checks how ParseURI splits an address into host, port and target, and which host type it
 * reports. One table pins the exact parts, a second list holds inputs that must be refused, and
 * the shared digit-leading names run last.
 */
#include "base/uri.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/digit_names.h"

namespace vesk {
namespace {

TEST(ParseURI, NamesThatBeginWithIPv4DigitsAreNames) {
  struct Case {
    std::string_view in, host, port, target;
    boost::urls::host_type type;
  };
  using boost::urls::host_type;
  for (const Case& c : {
           Case{"https://10.0.0.1.nip.io:8443/x?y=1", "10.0.0.1.nip.io", "8443", "/x?y=1", host_type::name},
           Case{"http://127.0.0.1.example.com", "127.0.0.1.example.com", "", "", host_type::name},
           Case{"https://u:p@1.2.3.4x/a", "1.2.3.4x", "", "/a", host_type::name},
           Case{"https://1.2.3.4/a", "1.2.3.4", "", "/a", host_type::ipv4},
           Case{"https://1.2.3.4:99", "1.2.3.4", "99", "", host_type::ipv4},
           Case{"https://[::1]:8443/", "[::1]", "8443", "/", host_type::ipv6},
           Case{"https://example.com/", "example.com", "", "/", host_type::name},
       }) {
    SCOPED_TRACE(c.in);
    auto u = ParseURI(c.in);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->encoded_host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->encoded_target(), c.target);
    EXPECT_EQ(u->host_type(), c.type);
  }
  // Cutting the first at its last colon leaves the host 10.0.0.1.x:y, and a name cannot hold a
  // colon.
  for (std::string_view bad : {"https://10.0.0.1.x:y:8443/", "https://10.0.0.1.a b/", "not a uri"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseURI(bad).has_value());
  }
  for (const auto& name : testnames::kDigitNames) {
    SCOPED_TRACE(name);
    // The port and path after the name show that the host ends exactly at the colon.
    auto u = ParseURI("https://" + std::string(name) + ":8443/p");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->encoded_host(), name);
    EXPECT_EQ(u->host_type(), host_type::name);
  }
}

}  // namespace
}  // namespace vesk
