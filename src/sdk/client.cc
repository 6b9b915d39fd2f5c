/*
 * Sends tool calls to the platform over HTTP and decides which failures deserve another request.
 * The Call overloads end in one that normalizes the input and passes it to send. That loop has
 * post make one attempt, then turns its Outcome into a result, a token refresh or a timed wait.
 * Tools takes a path of its own: a single GET without a token and without a repeat.
 */
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>

#include "base/codec.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "net/http.h"
#include "sdk/internal.h"
#include "sdk/sdk.h"

namespace vesk::sdk {
namespace {

// Counted from the moment the first token is in hand. A wait that would end later is not begun,
// but a request already under way is not cut short by it.
constexpr auto kBudget = std::chrono::minutes(5);
constexpr auto kDefaultBackoff = std::chrono::seconds(1);
constexpr auto kMaxBackoff = std::chrono::seconds(30);
constexpr size_t kMaxToolsBody = size_t(16) << 20;
constexpr size_t kMaxCallBody = size_t(64) << 20;
// Applies to failures without an answer. The attempt number it is compared with also counts
// refreshes and retried answers, so those use up part of this allowance.
constexpr int kMaxTransportRetries = 3;
constexpr std::string_view kDefaultUserAgent = "vesk/0.64.4";

// A whole number of seconds >= 0, as strconv.Atoi reads it.
std::optional<int64_t> retryAfterSeconds(std::string_view v) {
  // One sign is accepted: "+7" gives 7 and "-0" gives 0, while "-1", a lone "+" and blank text
  // give nothing.
  v = TrimSpace(v);
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    // A number too large for int64_t counts as no number, so the caller falls back as it does for
    // any unreadable header.
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return std::nullopt;
  }
  if (negative && n != 0) return std::nullopt;
  return n;
}

// Waits far beyond the budget are all alike; capping them keeps the clock
// arithmetic from overflowing.
Context::Clock::duration secondsCapped(int64_t s) {
  // The cap is ten years, 315360000 seconds. That is about 3.2e17 nanoseconds, which an int64_t
  // holds with room to spare.
  return std::chrono::seconds(std::min<int64_t>(s, 10 * 365 * 24 * 3600));
}

// For the trace: 0.25 s reads "250ms" and half a minute "30.0s". Milliseconds are cut off, not
// rounded.
std::string seconds(Context::Clock::duration d) {
  double s = std::chrono::duration<double>(d).count();
  if (s < 1) return Format("{}ms", int64_t(s * 1000));
  return Format("{:.1f}s", s);
}

}  // namespace

// One attempt: the answer, or the failure and whether the request had been
// completely written before it.
struct Client::Outcome {
  // post sets exactly one of answer and failure. send tests failure first and then reads answer
  // without another check, so a new path in post must keep this up.
  std::optional<net::Response> answer;
  std::optional<Error> failure;
  // Has a meaning only beside a failure; with an answer it stays false.
  bool written = false;
  // A failure that repeating cannot cure (an answer over the size limit).
  bool final = false;
};

net::HttpClient& Client::http() const {
  // The caller owns the HTTP client and its limits; there is no hidden one.
  assert(HTTP != nullptr);
  return *HTTP;
}

std::string Client::userAgent() const { return UserAgent.empty() ? std::string(kDefaultUserAgent) : UserAgent; }

// A tag from an earlier answer makes the request conditional. An empty one asks for the full list.
Result<ToolsAnswer> Client::Tools(const Context& ctx, std::string_view tag) const {
  net::Request req;
  req.method = "GET";
  req.url = Host + "/api/v1/tools";
  req.headers = {{"Accept", "application/json"}, {"User-Agent", userAgent()}};
  if (!tag.empty()) req.headers.push_back({"If-None-Match", std::string(tag)});
  req.maxBody = kMaxToolsBody;
  auto answer = http().Send(ctx, req);
  if (!answer) {
    // Returned as it is, because "reaching" would be wrong for a host that has answered.
    if (answer.error().As<net::bodyTooLargeError>() != nullptr) return answer.error();
    return Error::Wrap(Format("reaching {}: {}", Host, answer.error()), answer.error());
  }
  // The body is empty here, so a caller that sends a tag must still hold the body that came with
  // it.
  if (answer->status == 304) return ToolsAnswer{"", std::string(tag), true};
  if (answer->status == 200) return ToolsAnswer{std::move(answer->body), headerOf(*answer, "ETag"), false};
  return Error::Of(problemOf(*answer, answer->body, req.url));
}

Result<std::string> Client::Call(const Context& ctx, std::string_view name, std::string_view input) const {
  return Call(ctx, name, input, BodyWatch());
}

// Makes the one copy that is needed: send lends its string out and must own it.
Result<std::string> Client::Call(const Context& ctx, std::string_view name, std::string_view input,
                                 const BodyWatch& watch) const {
  return Call(ctx, name, std::string(input), watch);
}

Result<std::string> Client::Call(const Context& ctx, std::string_view name, std::string&& input,
                                 const BodyWatch& watch) const {
  std::string_view trimmed = TrimSpace(input);
  // Blank input and a JSON null both become an empty object; anything else goes out untrimmed.
  // trimmed points into input, so it must not be read after this move.
  std::string body = trimmed.empty() || trimmed == "null" ? std::string("{}") : std::move(input);
  return send(ctx, name, body, watch ? &watch : nullptr);
}

Result<std::string> Client::Call(const Context& ctx, std::string_view name, std::string&& input) const {
  return Call(ctx, name, std::move(input), BodyWatch());
}

// The encoded text is a temporary, so it is moved along and not copied.
Result<std::string> Client::Call(const Context& ctx, std::string_view name, const json::Value& input) const {
  return Call(ctx, name, json::Encode(input));
}

// body is empty while the request is under way and is handed back before any return, since send
// passes the same string to the next attempt.
Client::Outcome Client::post(const Context& ctx, const std::string& url, std::string& body,
                             const std::string& token, const BodyWatch* watch) const {
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", userAgent()},
                 {"Content-Type", "application/json"}};
  if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
  // Lent to the request and taken back, so a large input is never copied.
  req.body = std::move(body);
  req.maxBody = kMaxCallBody;
  if (sending) {
    uint64_t total = req.body.size();
    req.onSent = [this, total](uint64_t written) { sending(written, total); };
  }
  if (watch != nullptr) {
    // Only a result is worth watching; a problem document is read whole.
    req.onArrival = [watch](const net::Response& head, std::string_view received) {
      if (head.status == 200) (*watch)(received);
    };
    req.arrivalApart = true;
  }
  Outcome out;
  auto answer = http().Send(ctx, req);
  // Tells the progress callback that this attempt is over, whether it brought an answer or a
  // failure.
  if (sending) sending(0, 0);
  body = std::move(req.body);
  if (answer.has_value()) {
    out.answer = std::move(*answer);
    return out;
  }
  const Error& err = answer.error();
  if (err.As<net::bodyTooLargeError>() != nullptr) {
    out.failure = Error::Wrap(Format("reading the answer of {}: {}", Host, err), err);
    out.written = true;
    out.final = true;
    return out;
  }
  // Without the notice the request may have reached the platform.
  const auto* transport = err.As<net::transportError>();
  // Cut in its body, the answer had begun: the request was carried out,
  // or is being, which "reaching" would deny.
  const bool begun = transport != nullptr && transport->answerBegun;
  out.failure = Error::Wrap(
      begun ? Format("reading the answer of {}: {}", Host, err) : Format("reaching {}: {}", Host, err), err);
  out.written = transport == nullptr || transport->requestWritten;
  out.final = transport != nullptr && transport->lasting;
  return out;
}

// Picks a random wait between zero and a ceiling that doubles with each attempt. With the default
// base, attempt 3 has a ceiling of 8 s, and attempt 5 would have 32 s but is held to 30 s.
// Limiting the shift to 5 keeps it defined however long the loop runs.
Client::Clock::duration Client::backoffDelay(int attempt) const {
  std::chrono::nanoseconds base = backoff.count() > 0 ? backoff : std::chrono::nanoseconds(kDefaultBackoff);
  std::chrono::nanoseconds ceiling = base * (int64_t(1) << std::min(attempt, 5));
  ceiling = std::min(ceiling, std::chrono::nanoseconds(kMaxBackoff));
  uint64_t n = uint64_t(ceiling.count());
  uint64_t pick;
  if (random) {
    // Clipped, so an injected source cannot exceed the ceiling.
    pick = std::min(random(n), n);
  } else {
    // One engine serves all clients of the process, and it is not thread-safe by itself, hence the
    // lock.
    static std::mutex mu;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mu);
    pick = std::uniform_int_distribution<uint64_t>(0, n)(engine);
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(int64_t(pick)));
}

Result<std::string> Client::send(const Context& ctx, std::string_view name, std::string& body,
                                 const BodyWatch* watch) const {
  std::shared_ptr<TokenSource> tokens = Tokens ? Tokens : std::make_shared<StaticToken>();
  VESK_ASSIGN_OR_RETURN(std::string token, tokens->Token(ctx));
  const bool idempotent = isIdempotent(name);
  const std::string url = Host + "/api/v1/tools/" + EscapePathSegment(name);
  auto clock = now ? now : [] { return Clock::now(); };
  const auto deadline = clock() + kBudget;
  bool refreshed = false;

  // Moves the body out of the outcome, so it is called only when returning.
  auto result = [&](Outcome& o) -> Result<std::string> {
    if (o.failure) return *o.failure;
    if (o.answer->status == 200) return std::move(o.answer->body);
    return Error::Of(problemOf(*o.answer, o.answer->body, url));
  };

  for (int attempt = 0;; ++attempt) {
    Outcome o = post(ctx, url, body, token, watch);

    // Happens at most once per call and without a wait. The continue still raises attempt, so the
    // refresh counts as a try.
    if (o.answer && o.answer->status == 401 && !refreshed) {
      refreshed = true;
      if (trace) *trace << "[api] " << name << ": the token was refused (401); refreshing it\n";
      auto fresh = tokens->Refresh(ctx, token);
      if (!fresh) {
        // A source that cannot refresh leaves the platform's own 401 as the result; any other
        // refresh error replaces it.
        if (fresh.error().Is(errCannotRefresh)) return result(o);
        return fresh.error();
      }
      token = std::move(*fresh);
      continue;
    }

    std::optional<Clock::duration> wait;
    std::string why;
    if (o.failure) {
      why = "a failure (" + o.failure->Text() + ")";
      // Once the request may have been written, the tool may have run, so only an idempotent one
      // is sent again.
      if (!o.final && !ctx.Done() && attempt < kMaxTransportRetries && (idempotent || !o.written)) {
        wait = backoffDelay(attempt);
      }
    } else {
      const int status = o.answer->status;
      why = std::to_string(status);
      if (status == 429) {
        // A header of 0 is a valid wait and repeats at once, whereas 0 in the document means that
        // no hint was given.
        if (auto header = retryAfterSeconds(headerOf(*o.answer, "Retry-After"))) {
          wait = secondsCapped(*header);
        } else if (Problem p = problemOf(*o.answer, o.answer->body, url); p.RetryAfter > 0) {
          wait = secondsCapped(p.RetryAfter);
        } else {
          wait = backoffDelay(attempt);
        }
      } else if (status == 503) {
        wait = backoffDelay(attempt);
      } else if ((status == 500 || status == 502 || status == 504) && idempotent) {
        wait = backoffDelay(attempt);
      }
    }
    // Success leaves here too, as a 200 sets no wait.
    if (!wait) return result(o);
    // A wait ending exactly at the deadline is still taken: at the start, 300 s passes and 301 s
    // does not.
    if (clock() + *wait > deadline) {
      if (trace) *trace << "[api] giving up on " << name << " after " << why << ": waiting " << seconds(*wait)
                        << " would pass the five-minute limit\n";
      return result(o);
    }
    if (trace) *trace << "[api] retrying " << name << " in " << seconds(*wait) << " after " << why << "\n";
    if (onWait) onWait(RetryWait{name, *wait, o.answer ? o.answer->status : 0});
    Status slept = sleep ? sleep(ctx, *wait) : ctx.Sleep(*wait);
    // A cancelled wait returns the cancellation, not the last answer.
    if (!slept) return slept.error();
  }
}

}  // namespace vesk::sdk
