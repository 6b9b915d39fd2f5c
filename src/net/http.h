// The one HTTP stack of vesk: every platform request (tool calls, the
// catalog, sign-in, the static download) goes through an HttpClient.
// The caller decides which addresses may use plain http; https always
// verifies the peer's certificate and name against the system's
// certificate store (SSL_CERT_FILE and SSL_CERT_DIR replace it).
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

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;              // absolute: scheme://host[:port]/path[?query]
  std::vector<Header> headers;  // sent as given; Host and Content-Length are added
  std::string body;
  // An answer body longer than this fails with bodyTooLargeError, handed
  // over piece by piece or not.
  size_t maxBody = size_t(64) << 20;
  // Overrides the client's overall limit for this request when set (zero:
  // none); the context's deadline applies as well.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the body is handed over piece by piece as it arrives, with
  // the answer's status and headers, instead of being kept in
  // Response::body (a download written straight to a file). An error from
  // it ends the request with that error.
  std::function<Status(const Response& head, std::string_view piece)> onBody;
  // When set, told the number of body bytes written so far, as they go out.
  std::function<void(uint64_t written)> onSent;
  // When set (and onBody is not), called as a body of known length arrives
  // in the buffer that becomes Response::body: with the answer's status and
  // headers and all of the body received so far, which stays where it is.
  // Every answer's body starts with a call with nothing received, so a
  // watcher sees where a new one begins; a body of unknown length gets
  // only that call. A body that is not received whole gets another call
  // with nothing, before its buffer goes, so that a watcher still reading
  // it lets go of it.
  std::function<void(const Response& head, std::string_view received)> onArrival;
  // When set, onArrival may be called on a thread of the client's own
  // while a large body is read (when a core is idle), one call at a time
  // and every call before Send returns, so that reading need not wait for
  // it. The head it is given does not change meanwhile.
  bool arrivalApart = false;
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
  // The answer's status and headers had come: it was its body that failed.
  bool answerBegun = false;
  // Trying again cannot mend it: a certificate that fails verification, a
  // proxy that asks for credentials.
  bool lasting = false;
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
  // when ctx ends (an interrupt), with a transportError wrapping ctx's
  // error, and with a transportError wrapping errDeadlineExceeded when the
  // time limit passes. A body over the limit gives bodyTooLargeError.
  virtual Result<Response> Send(const Context& ctx, const Request& req) = 0;
};

struct ClientOptions {
  // Overall limit per request, from connecting to the last byte of the body;
  // zero means none.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Environment lookup for HTTPS_PROXY, HTTP_PROXY, NO_PROXY (and lower
  // case), and SSL_CERT_FILE and SSL_CERT_DIR, which replace the system's
  // certificate file and directories as they do for OpenSSL and Go.
  std::function<std::string(std::string_view)> getenv;
  // When set, one line per request and outcome (tokens redacted).
  std::ostream* trace = nullptr;
  // Requests to loopback addresses never use a proxy, except when this is
  // set: only tests want a local proxy in front of a local server.
  bool proxyLoopback = false;
};

// The real client: Beast over Asio and OpenSSL. TLS is set up on the first
// https request, so a run that sends nothing pays nothing. Connections are
// kept alive and reused within the run.
std::unique_ptr<HttpClient> NewClient(ClientOptions options);

}  // namespace vesk::net
