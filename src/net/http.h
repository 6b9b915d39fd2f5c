// The one HTTP stack of vesk: every platform request (tool calls, the
// catalog, sign-in, the static download) goes through an HttpClient.
// Plain http only reaches loopback addresses; https verifies the peer
// against the system's certificate store (SSL_CERT_FILE overrides it).
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vesk::net {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;              // absolute: scheme://host[:port]/path[?query]
  std::vector<Header> headers;  // sent as given; Host and Content-Length are added
  std::string body;
  // An answer body longer than this fails with bodyTooLargeError.
  size_t maxBody = size_t(64) << 20;
  // Overrides the client's overall limit for this request when set.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  // The first header of that name, compared ignoring case; empty if none.
  std::string Get(std::string_view name) const;
};

// Carried in the chain of every transport failure (connect, TLS, write,
// read, time limit): whether the whole request had been written before it
// failed, which decides whether a non-idempotent call may be repeated.
struct transportError {
  std::string message;
  bool requestWritten = false;
  std::string Text() const { return message; }
};
// The answer body exceeded Request::maxBody.
struct bodyTooLargeError {
  size_t limit = 0;
  std::string Text() const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request and reads the whole answer, any status. Ends at once
  // with ctx's error when ctx ends (an interrupt), and with a transportError
  // wrapping errDeadlineExceeded when the time limit passes.
  virtual Result<Response> Send(const Context& ctx, const Request& req) = 0;
};

struct ClientOptions {
  // Overall limit per request, from connecting to the last byte of the body.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Environment lookup for HTTPS_PROXY, HTTP_PROXY, NO_PROXY (and lower case).
  std::function<std::string(std::string_view)> getenv;
  // When set, one line per request and outcome (tokens redacted).
  std::ostream* trace = nullptr;
};

// The real client: Beast over Asio and OpenSSL. TLS is set up on the first
// https request, so a run that sends nothing pays nothing. Connections are
// kept alive and reused within the run.
std::unique_ptr<HttpClient> NewClient(ClientOptions options);

}  // namespace vesk::net
