// The client of the platform's HTTP API: the tool catalog (GET
// /api/v1/tools with an entity tag) and tool calls (POST
// /api/v1/tools/<name> with a bearer token), retried with randomised
// back-off within five minutes, with one token refresh after a 401, and
// every failed answer turned into a Problem, the platform's error document.
// It knows nothing of the command line and hands back raw JSON bodies.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"

namespace vesk::net {
class HttpClient;
struct Response;
}  // namespace vesk::net

namespace vesk::sdk {

// The refusal of a token source that holds a fixed token.
inline const Error errCannotRefresh = Error::New("this token cannot be refreshed");

// Where the bearer token comes from.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A new access token after the platform refused `rejected` with 401.
  virtual Result<std::string> Refresh(const Context& ctx, std::string_view rejected) = 0;
  // The access token to send now.
  virtual Result<std::string> Token(const Context& ctx) = 0;
};

// A fixed token (VESK_TOKEN): never refreshed.
class StaticToken final : public TokenSource {
 public:
  explicit StaticToken(std::string token = "") : token_(std::move(token)) {}
  Result<std::string> Refresh(const Context&, std::string_view) override { return errCannotRefresh; }
  Result<std::string> Token(const Context&) override { return token_; }

 private:
  std::string token_;
};

// The machine-readable reason of a Problem.
using ProblemCode = std::string;
inline constexpr std::string_view kInsufficientScope = "insufficient_scope";
inline constexpr std::string_view kInvalidToken = "invalid_token";

struct FieldError {
  std::string Path;  // dotted input property; empty: the input as a whole
  std::string Message;
  std::string Code;
};

// The platform's error document, and the error value of a failed answer:
// Error::Of(problem), found again with err.As<sdk::Problem>().
struct Problem {
  std::string Type;
  std::string Title;
  int Status = 0;
  ProblemCode Code;
  std::string Detail;
  std::string Tool;
  std::vector<std::string> Scopes;
  std::vector<FieldError> Errors;
  json::Value Limit;                // null when absent
  std::vector<json::Value> Limits;
  int64_t RetryAfter = 0;           // seconds

  // Detail, else Title, else "HTTP <status>".
  std::string Text() const;
};

// Decodes a problem document; a body that is not one (not JSON, members of
// the wrong type, status 0 or absent) gives an error.
Result<Problem> DecodeProblem(std::string_view body);

// The problem of a failed answer: its own document when it sent one (a
// JSON content type and a non-zero status), else one made from the status
// and the start of the body. `url` is the request's address.
Problem problemOf(const net::Response& answer, std::string_view body, std::string_view url);
// The same for answers of requests made outside Client (the terminal, the
// static download): only the first MiB of the body is looked at.
Problem problemFrom(const net::Response& answer, std::string_view url);

// Tools whose calls have no side effects, so that a call may be repeated
// when it is unclear whether the platform received it. Sorted.
const std::vector<std::string_view>& idempotentTools();
bool isIdempotent(std::string_view tool);

// The answer of a catalog fetch.
struct ToolsAnswer {
  std::string body;      // empty when not modified
  std::string etag;      // the answer's ETag, or the tag sent when not modified
  bool notModified = false;
};

// A wait before the next attempt of a call, as the retry rules chose it.
struct RetryWait {
  std::string_view tool;
  std::chrono::nanoseconds wait{0};
  int status = 0;  // the answer's status (429, 503, ...); 0 after a failure to reach the platform
};

class Client {
 public:
  using Clock = Context::Clock;

  // The normalised platform address, no trailing slash.
  std::string Host;
  // Borrowed, and required: the caller chooses its limits.
  net::HttpClient* HTTP = nullptr;
  // When null, an empty StaticToken.
  std::shared_ptr<TokenSource> Tokens;
  // When empty, the package's own ("vesk/0.64.4").
  std::string UserAgent;

  // Base delay of the back-off; zero means one second. Tests shorten it.
  std::chrono::nanoseconds backoff{0};
  // When set, one line per retry decision and wait (never a token).
  std::ostream* trace = nullptr;
  // When set, told how much of a call's input has been written (sent of
  // total bytes), and (0, 0) once each attempt is over.
  std::function<void(uint64_t sent, uint64_t total)> sending;
  // The clock of the five-minute budget, the wait between attempts and the
  // random source of the jitter (uniform in [0, n]); tests replace them.
  std::function<Clock::time_point()> now;
  std::function<Status(const Context&, Clock::duration)> sleep;
  std::function<uint64_t(uint64_t n)> random;
  // Told before every wait between attempts, so that a person sees why
  // nothing happens; never for the last answer, which is returned.
  std::function<void(const RetryWait&)> onWait;

  // The catalog, sent once without a token; If-None-Match when tag is set.
  Result<ToolsAnswer> Tools(const Context& ctx, std::string_view tag) const;
  // Calls one tool with its input as JSON text (empty or "null" sends
  // "{}"); the raw result body on 200, else a Problem or the failure.
  Result<std::string> Call(const Context& ctx, std::string_view name, std::string_view input) const;
  Result<std::string> Call(const Context& ctx, std::string_view name, const json::Value& input) const;
  // The same for an input the caller gives away: a large one (a site's
  // files) is sent without a copy.
  Result<std::string> Call(const Context& ctx, std::string_view name, std::string&& input) const;
  Result<std::string> Call(const Context& ctx, std::string_view name, const char* input) const {
    return Call(ctx, name, std::string_view(input));
  }
  // The same, with watch shown a successful answer's body as it arrives:
  // nothing when one begins, then all of it received so far, in the buffer
  // that is returned (net::Request::onArrival). A large body may be shown
  // on another thread, one call at a time, all before Call returns.
  using BodyWatch = std::function<void(std::string_view received)>;
  Result<std::string> Call(const Context& ctx, std::string_view name, std::string_view input,
                           const BodyWatch& watch) const;
  // And for an input the caller gives away, sent without a copy.
  Result<std::string> Call(const Context& ctx, std::string_view name, std::string&& input,
                           const BodyWatch& watch) const;

 private:
  struct Outcome;
  Outcome post(const Context& ctx, const std::string& url, std::string& body, const std::string& token,
               const BodyWatch* watch) const;
  Result<std::string> send(const Context& ctx, std::string_view name, std::string& body,
                           const BodyWatch* watch) const;
  Clock::duration backoffDelay(int attempt) const;
  net::HttpClient& http() const;
  std::string userAgent() const;
};

}  // namespace vesk::sdk
