// Request addresses as the transport needs them: where to connect, what to
// send as the target and Host header, and how to show an address in traces
// and errors without the secrets some addresses carry.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::net::internal {

struct target {
  std::string scheme;     // "http" or "https"
  std::string host;       // lower case; an IPv6 literal without brackets
  std::string port;       // explicit, else the scheme's default
  std::string resource;   // path and query, "/" when the path is empty
  bool ipv6 = false;
  bool ipLiteral = false;

  // host:port, with brackets around an IPv6 literal.
  std::string hostPort() const;
  // The Host header: the port only when it is not the scheme's default.
  std::string authority() const;
  // scheme://authority + resource, for an absolute-form request.
  std::string absolute() const;
  bool loopback() const;
};

// An absolute http or https address; the error explains what is wrong.
Result<target> parseTarget(std::string_view url);

// The address with user information dropped and the values of query
// parameters whose names suggest a secret (code, token, state, ...)
// replaced, so that it can be printed.
std::string redactURL(std::string_view url);

// Go's time.Duration text: "2m0s", "15s", "1.5s", "200ms".
std::string durationText(std::chrono::milliseconds d);

}  // namespace vesk::net::internal
