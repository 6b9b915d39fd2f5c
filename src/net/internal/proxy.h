// The proxy settings of the environment, read the way Go's
// http.ProxyFromEnvironment reads them, so that vesk behaves like the
// other command-line tools a user has configured.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/internal/address.h"

namespace vesk::net::internal {

struct proxy {
  std::string host;  // IPv6 without brackets
  std::string port;
  std::string authorization;  // the Proxy-Authorization value, or empty
  bool ipv6 = false;
  std::string hostPort() const;
};

using getenvFunc = std::function<std::string(std::string_view)>;

// The proxy for a request to t, or none: HTTPS_PROXY for https, HTTP_PROXY
// for http (upper case first, then lower case), unless NO_PROXY matches or
// the host is loopback (proxyLoopback lifts that last rule, for tests).
Result<std::optional<proxy>> proxyFor(const getenvFunc& getenv, const target& t, bool proxyLoopback);

// Whether a NO_PROXY list exempts host:port: "*", IP addresses and CIDR
// ranges, "example.com" (itself and its subdomains), ".example.com" and
// "*.example.com" (subdomains only), each optionally with ":port".
bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace vesk::net::internal
