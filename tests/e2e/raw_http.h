// A deliberately plain HTTP/1.1 client for tests and the fake browser: one
// blocking request per connection ("Connection: close"), plain http to
// 127.0.0.1 only, no redirects followed. It shares no code with vesk's own
// network stack, so a test that uses it checks the sandbox, not vesk.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vesk::e2e {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name, ignoring case; empty when absent.
  std::string Header(std::string_view name) const;
};

// url is "http://host:port/path?query". Fails on a connection or parse error.
Result<RawResponse> RawRequest(std::string_view method, std::string_view url,
                               const std::vector<std::pair<std::string, std::string>>& headers = {},
                               std::string_view body = "");

// Follows Location from base (absolute, or a path on base's host).
std::string ResolveLocation(std::string_view base, std::string_view location);

}  // namespace vesk::e2e
