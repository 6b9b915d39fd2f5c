/*
 * Runs the client against scripted answers and a clock that its own waits push forward, so minutes
 * of retrying take no real time. A test queues outcomes on the fixture's fake network, makes a
 * call, then compares the requests sent, the waits taken and the final result. The retry rules
 * come first, followed by token refresh, cancellation, the shape of requests, the tools listing
 * and the list of idempotent tools. Outcomes left in the queue show that the client stopped by its
 * own decision.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "sdk/fake_http.h"
#include "sdk/sdk.h"

namespace vesk::sdk {
namespace {

using std::chrono::seconds;
using testing::FakeHTTP;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A client on a fake network and a fake clock: waits advance the clock at
// once, and the jitter always picks the ceiling, so waits are predictable.
struct Fixture {
  // Declared before client, which keeps a pointer to it, so it is also destroyed after it.
  FakeHTTP http;
  Client client;
  Client::Clock::time_point t{};
  // Filled by the replaced sleep, one entry for each wait actually begun.
  std::vector<Client::Clock::duration> waits;
  std::ostringstream trace;
  Context ctx = Context::Background();

  Fixture() {
    client.Host = "https://api.example.eu";
    client.HTTP = &http;
    client.UserAgent = "vesk-cli/0.2.0 (linux/amd64)";
    client.Tokens = std::make_shared<StaticToken>("t0");
    // The lambdas hold this, and the client holds the addresses of http and trace, so a Fixture
    // has to stay where it was built and must not be copied.
    client.now = [this] { return t; };
    client.sleep = [this](const Context&, Client::Clock::duration d) {
      waits.push_back(d);
      // Moving the clock is what lets the budget check in send see time pass; without it a run of
      // 503s would go on until the script is empty.
      t += d;
      return Ok();
    };
    // n is the ceiling in nanoseconds, so the default waits come out as exactly 1, 2, 4, 8 and 16
    // seconds, then 30.
    client.random = [](uint64_t n) { return n; };
    client.trace = &trace;
  }
};

// Starts with "t0" and gives "t1", "t2" and so on at each refresh, keeping the token that was
// refused. With refuse set, Refresh fails with that error but is still counted.
class RotatingToken : public TokenSource {
 public:
  int refreshes = 0;
  std::string rejected;
  std::optional<Error> refuse;
  Result<std::string> Refresh(const Context&, std::string_view old) override {
    ++refreshes;
    rejected = old;
    if (refuse) return *refuse;
    return "t" + std::to_string(refreshes);
  }
  Result<std::string> Token(const Context&) override { return "t0"; }
};

const net::Header kRetryAfter7{"Retry-After", "7"};

// Each row scripts the network and states how many requests and which waits must follow. The tool
// matters as much as the answer: get_app and list_apps are idempotent, create_app is not.
TEST(Call, RetryDecisions) {
  struct Case {
    std::string name;
    std::string tool;
    std::function<void(FakeHTTP&)> script;
    int requests;
    // Waits in order, one fewer than the requests, since each retry here follows exactly one wait.
    std::vector<seconds> waits;
    std::string want;  // the body, or the error text
  };
  // Its 12 differs from the back-off of 1 second, so a wait of 12 can only come from the document.
  const std::string busy = R"({"status":429,"title":"Too Many Requests","retryAfter":12})";
  // In the row beyond the budget the clock is still at zero, and 301 seconds exceed the 300
  // allowed, so no wait is begun. In the row with four cuts, attempts 0 to 2 are repeated and
  // attempt 3 reaches the limit.
  std::vector<Case> cases = {
      {"503 is retried for any tool", "create_app",
       [](FakeHTTP& h) { h.Reply(503).Reply(503).Reply(200, "{}"); }, 3, {seconds(1), seconds(2)}, "{}"},
      {"502 is retried for an idempotent tool", "get_app",
       [](FakeHTTP& h) { h.Reply(502).Reply(504).Reply(500).Reply(200, "{}"); }, 4,
       {seconds(1), seconds(2), seconds(4)}, "{}"},
      {"502 is final for another tool", "create_app", [](FakeHTTP& h) { h.Reply(502, "upstream down"); }, 1, {},
       "api.example.eu answered HTTP 502 upstream down"},
      {"404 is final", "get_app", [](FakeHTTP& h) { h.Problem(404, R"({"status":404,"detail":"no app shop"})"); },
       1, {}, "no app shop"},
      {"429 waits the Retry-After seconds", "create_app",
       [](FakeHTTP& h) { h.Reply(429, "", {kRetryAfter7}).Reply(200, "{}"); }, 2, {seconds(7)}, "{}"},
      {"429 with Retry-After 0 goes again at once", "create_app",
       [](FakeHTTP& h) { h.Reply(429, "", {{"Retry-After", "0"}}).Reply(200, "{}"); }, 2, {seconds(0)}, "{}"},
      {"429 with a date falls back to the document", "create_app",
       [&](FakeHTTP& h) {
         // The date is not a whole number, so retryAfterSeconds gives nothing and send reads the
         // problem document instead.
         h.Problem(429, busy, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}).Reply(200, "{}");
       },
       2, {seconds(12)}, "{}"},
      {"429 without a hint backs off", "create_app", [](FakeHTTP& h) { h.Reply(429).Reply(429).Reply(200, "{}"); },
       3, {seconds(1), seconds(2)}, "{}"},
      {"429 beyond the budget is returned at once", "create_app",
       [](FakeHTTP& h) { h.Reply(429, "slow down", {{"Retry-After", "301"}}); }, 1, {},
       "api.example.eu answered HTTP 429 slow down"},
      {"a cut before writing is retried for any tool, four tries in all", "create_app",
       [](FakeHTTP& h) { h.Cut(false).Cut(false).Cut(false).Cut(false, "connection refused"); }, 4,
       {seconds(1), seconds(2), seconds(4)}, "reaching https://api.example.eu: connection refused"},
      {"a cut after writing is not repeated for a tool with effects", "create_app",
       [](FakeHTTP& h) { h.Cut(true); }, 1, {}, "reaching https://api.example.eu: connection reset by peer"},
      {"a cut after writing is repeated for an idempotent tool", "list_apps",
       [](FakeHTTP& h) { h.Cut(true).Reply(200, "[]"); }, 2, {seconds(1)}, "[]"},
      {"an answer over the size limit is not repeated", "list_apps",
       [](FakeHTTP& h) { h.outcomes.push_back(Error::Of(net::bodyTooLargeError{size_t(64) << 20})); }, 1, {},
       "reading the answer of https://api.example.eu: the answer is larger than 64 MiB"},
      {"a cut in the answer's body says so, and is not repeated", "create_app",
       [](FakeHTTP& h) {
         // The expected text depends on answerBegun, which turns "reaching" into "reading the
         // answer of".
         h.outcomes.push_back(Error::Of(net::transportError{"unexpected EOF", true, true}));
       },
       1, {}, "reading the answer of https://api.example.eu: unexpected EOF"},
      {"a failure no retry can mend is returned at once", "list_apps",
       [](FakeHTTP& h) {
         // list_apps could be repeated after a cut, so it is lasting alone that stops the retry in
         // this row.
         net::transportError e{"tls: failed to verify the certificate of api.example.eu: certificate has expired"};
         e.lasting = true;
         h.outcomes.push_back(Error::Of(e));
       },
       1, {}, "reaching https://api.example.eu: tls: failed to verify the certificate of api.example.eu: certificate "
              "has expired"},
      {"a failure without a transport notice counts as written", "create_app",
       [](FakeHTTP& h) { h.outcomes.push_back(Error::New("tls: bad certificate")); }, 1, {},
       "reaching https://api.example.eu: tls: bad certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per row, so the clock, the waits and the queue start afresh.
    Fixture f;
    c.script(f.http);
    std::vector<Client::Clock::duration> told;
    // Records what the callback hears, apart from what sleep receives; the two lists must agree.
    f.client.onWait = [&](const RetryWait& w) {
      EXPECT_EQ(w.tool, c.tool);
      told.push_back(std::chrono::duration_cast<Client::Clock::duration>(w.wait));
    };
    auto got = f.client.Call(f.ctx, c.tool, "{}");
    EXPECT_EQ(f.http.requests.size(), size_t(c.requests));
    std::vector<Client::Clock::duration> want(c.waits.begin(), c.waits.end());
    EXPECT_THAT(f.waits, ElementsAreArray(want));
    EXPECT_THAT(told, ElementsAreArray(want)) << "every wait is told, before it starts";
    // Folds success and failure into one text, so a row needs a single expected value for both.
    EXPECT_EQ(got.has_value() ? *got : got.error().Text(), c.want);
  }
}

TEST(Call, WaitNoticesNameTheReason) {
  Fixture f;
  // The cut comes at attempt 2, still below the limit of three, and before writing, so even
  // create_app is sent again.
  f.http.Reply(429, "", {kRetryAfter7}).Reply(503).Cut(false).Reply(200, "{}");
  std::vector<int> statuses;
  f.client.onWait = [&](const RetryWait& w) { statuses.push_back(w.status); };
  ASSERT_TRUE(f.client.Call(f.ctx, "create_app", "{}").has_value());
  // 0 stands for a failure that brought no answer.
  EXPECT_THAT(statuses, ElementsAreArray({429, 503, 0}));
}

TEST(Call, RetriesUnavailabilityUntilTheBudgetIsSpent) {
  Fixture f;
  // More answers than the budget can use up: 14 are taken and 36 stay behind, so it is the budget
  // that ends the call and not the script.
  for (int i = 0; i < 50; ++i) f.http.Reply(503, "maintenance");
  auto got = f.client.Call(f.ctx, "create_app", "{}");
  ASSERT_FALSE(got.has_value());
  // The last 503 itself comes back, not an error about the time limit.
  const Problem* p = got.error().As<Problem>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Status, 503);
  // Waits of 1, 2, 4, 8 and 16 seconds, then 30 each until the next would
  // pass five minutes: 31 + 8 * 30 = 271 seconds, and 14 requests.
  EXPECT_EQ(f.t - Client::Clock::time_point{}, seconds(271));
  EXPECT_EQ(f.http.requests.size(), 14u);
  EXPECT_EQ(f.http.Unused(), 36u);
  EXPECT_THAT(f.trace.str(), HasSubstr("[api] retrying create_app in 30.0s after 503\n"));
  EXPECT_THAT(f.trace.str(), HasSubstr("would pass the five-minute limit"));
}

TEST(Call, JitterStaysUnderTheCeiling) {
  Fixture f;
  f.client.random = nullptr;  // the real source
  f.client.backoff = std::chrono::milliseconds(10);
  for (int i = 0; i < 7; ++i) f.http.Reply(503);
  f.http.Reply(200, "{}");
  ASSERT_TRUE(f.client.Call(f.ctx, "create_app", "{}").has_value());
  ASSERT_EQ(f.waits.size(), 7u);
  for (size_t i = 0; i < f.waits.size(); ++i) {
    // The picks are random, so only the upper bound can be checked: 10, 20, 40, 80, 160, 320 and
    // again 320 ms, because the doubling stops at the fifth step.
    EXPECT_LE(f.waits[i], std::chrono::milliseconds(10) * (1 << std::min<int>(i, 5))) << i;
  }
}

TEST(Call, RefreshesOnceAfter401) {
  Fixture f;
  auto tokens = std::make_shared<RotatingToken>();
  f.client.Tokens = tokens;
  f.http.Problem(401, R"({"status":401,"code":"invalid_token","title":"Unauthorized"})").Reply(200, R"({"ok":1})");
  EXPECT_EQ(f.client.Call(f.ctx, "create_app", "{}").value(), R"({"ok":1})");
  EXPECT_EQ(tokens->refreshes, 1);
  // Refresh is told which token was refused.
  EXPECT_EQ(tokens->rejected, "t0");
  EXPECT_EQ(f.http.Header(0, "Authorization"), "Bearer t0");
  EXPECT_EQ(f.http.Header(1, "Authorization"), "Bearer t1");
  // The second request follows the refresh at once.
  EXPECT_TRUE(f.waits.empty());
  // The trace mentions the refresh but must not reveal the new token.
  EXPECT_THAT(f.trace.str(), ::testing::Not(HasSubstr("t1")));

  // A second 401 in the same call is not refreshed again.
  Fixture g;
  auto again = std::make_shared<RotatingToken>();
  g.client.Tokens = again;
  g.http.Problem(401, R"({"status":401,"code":"invalid_token","detail":"token revoked"})");
  g.http.Problem(401, R"({"status":401,"code":"invalid_token","detail":"token revoked"})");
  auto got = g.client.Call(g.ctx, "create_app", "{}");
  // The second 401 finds refreshed already set and gets no wait, so it is returned as the result.
  EXPECT_EQ(again->refreshes, 1);
  EXPECT_EQ(g.http.requests.size(), 2u);
  ASSERT_NE(got.error().As<Problem>(), nullptr);
  EXPECT_EQ(got.error().As<Problem>()->Code, kInvalidToken);
}

TEST(Call, RefreshFailures) {
  // A fixed token: the platform's 401 comes back without a second request.
  Fixture f;
  // The fixture's StaticToken cannot refresh, so the caller sees the platform's explanation and
  // not the refresh error.
  f.http.Problem(401, R"({"status":401,"code":"invalid_token","detail":"the token expired"})");
  auto got = f.client.Call(f.ctx, "list_apps", "{}");
  EXPECT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(got.error().Text(), "the token expired");

  // Any other refusal is returned unchanged.
  Fixture g;
  auto tokens = std::make_shared<RotatingToken>();
  // This is not errCannotRefresh, so it takes the place of the 401 and tells the caller why no new
  // token came.
  tokens->refuse = errSignInExpired;
  g.client.Tokens = tokens;
  g.http.Reply(401);
  EXPECT_TRUE(g.client.Call(g.ctx, "list_apps", "{}").error().Is(errSignInExpired));
}

TEST(Call, RefreshCountsAsAnAttempt) {
  Fixture f;
  f.client.Tokens = std::make_shared<RotatingToken>();
  f.http.Reply(401);
  // More cuts than can be used: one request for the 401 and three for cuts make four, leaving two
  // of the five.
  for (int i = 0; i < 5; ++i) f.http.Cut(false);
  auto got = f.client.Call(f.ctx, "create_app", "{}");
  EXPECT_THAT(got.error().Text(), HasSubstr("reaching"));
  // The 401 was attempt 0, so the cuts get attempts 1 to 3 only.
  EXPECT_EQ(f.http.requests.size(), 4u);
  EXPECT_EQ(f.http.Unused(), 2u);
}

// The first token is fetched before the loop, so its error returns with nothing sent, and no
// answers need to be scripted.
TEST(Call, TokenFailureSendsNothing) {
  struct NoToken : TokenSource {
    Result<std::string> Refresh(const Context&, std::string_view) override { return errNotSignedIn; }
    Result<std::string> Token(const Context&) override { return errNotSignedIn; }
  };
  Fixture f;
  f.client.Tokens = std::make_shared<NoToken>();
  EXPECT_TRUE(f.client.Call(f.ctx, "list_apps", "{}").error().Is(errNotSignedIn));
  EXPECT_TRUE(f.http.requests.empty());
}

TEST(Call, CancelledWaitEndsTheCall) {
  Fixture f;
  f.client.sleep = nullptr;  // the context's own sleep
  Context ctx = Context::Background().WithCancel();
  // Cancelled before the call, yet the fake still answers the first request. The 503 asks for a
  // wait, and the context's sleep is what reports the cancellation.
  ctx.Cancel();
  f.http.Reply(503).Reply(200, "{}");
  EXPECT_TRUE(f.client.Call(ctx, "create_app", "{}").error().Is(errCancelled));
  EXPECT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.http.Unused(), 1u) << "the wait ended the call before the retry";
}

TEST(Call, Request) {
  Fixture f;
  f.http.Reply(200, "{}").Reply(200, "{}");
  // The text "null" stands for no input and must arrive as an empty object, as checked below.
  ASSERT_TRUE(f.client.Call(f.ctx, "get_app", "null").has_value());
  // Used only until the next Call, which adds to requests; the later checks index the list again.
  const net::Request& r = f.http.requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://api.example.eu/api/v1/tools/get_app");
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(f.http.Header(0, "Accept"), "application/json");
  EXPECT_EQ(f.http.Header(0, "Content-Type"), "application/json");
  EXPECT_EQ(f.http.Header(0, "User-Agent"), "vesk-cli/0.2.0 (linux/amd64)");
  EXPECT_EQ(f.http.Header(0, "Authorization"), "Bearer t0");

  // A name stays one path segment.
  ASSERT_TRUE(f.client.Call(f.ctx, "../oauth/token?x", R"({"a":1})").has_value());
  EXPECT_EQ(f.http.requests[1].url, "https://api.example.eu/api/v1/tools/..%2Foauth%2Ftoken%3Fx");
  EXPECT_EQ(f.http.requests[1].body, R"({"a":1})");
  EXPECT_EQ(f.http.requests[0].maxBody, size_t(64) << 20);
}

TEST(Call, EncodesAValue) {
  Fixture f;
  f.http.Reply(200, "{}").Reply(200, "{}");
  json::Value input = json::Value::Object();
  input.Append("name", json::Value::String("shop"));
  // The number is given as text and has to come out without quotes, after the name, in the order
  // of the Append calls.
  input.Append("replicas", json::Value::Number("2"));
  ASSERT_TRUE(f.client.Call(f.ctx, "create_app", input).has_value());
  EXPECT_EQ(f.http.requests[0].body, R"({"name":"shop","replicas":2})");
  // A null value is encoded first and then replaced by the empty object, just like the text form.
  ASSERT_TRUE(f.client.Call(f.ctx, "create_app", json::Value::Null()).has_value());
  EXPECT_EQ(f.http.requests[1].body, "{}");
}

TEST(Tools, Answers) {
  Fixture f;
  f.http.Reply(200, R"({"tools":[]})", {{"ETag", "\"v1\""}});
  auto fresh = f.client.Tools(f.ctx, "");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->body, R"({"tools":[]})");
  EXPECT_EQ(fresh->etag, "\"v1\"");
  EXPECT_FALSE(fresh->notModified);
  EXPECT_EQ(f.http.requests[0].method, "GET");
  EXPECT_EQ(f.http.requests[0].url, "https://api.example.eu/api/v1/tools");
  // Header gives an empty string for a header that was not sent. The fixture does have a token, so
  // the next check shows that Tools leaves it out.
  EXPECT_EQ(f.http.Header(0, "If-None-Match"), "");
  EXPECT_EQ(f.http.Header(0, "Authorization"), "");
  EXPECT_EQ(f.http.Header(0, "Content-Type"), "");
  EXPECT_EQ(f.http.requests[0].maxBody, size_t(16) << 20);

  // The reply carries no ETag, so the tag checked below can only be the one passed in.
  f.http.Reply(304);
  auto same = f.client.Tools(f.ctx, "\"v1\"");
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->notModified);
  EXPECT_EQ(same->etag, "\"v1\"");
  EXPECT_EQ(f.http.Header(1, "If-None-Match"), "\"v1\"");

  // Never retried.
  f.http.Reply(503, "down").Reply(200, "{}");
  EXPECT_EQ(f.client.Tools(f.ctx, "").error().Text(), "api.example.eu answered HTTP 503 down");
  // The 200 queued behind the 503 was never asked for; it has to go, or the next call would
  // receive it instead of the cut.
  f.http.outcomes.clear();
  f.http.Cut(false, "connection refused");
  EXPECT_EQ(f.client.Tools(f.ctx, "").error().Text(), "reaching https://api.example.eu: connection refused");
  // Four calls to Tools, one request each, including the two that failed.
  EXPECT_EQ(f.http.requests.size(), 4u);
}

TEST(Client, DefaultUserAgent) {
  Fixture f;
  f.client.UserAgent = "";
  f.http.Reply(200, "{}");
  ASSERT_TRUE(f.client.Tools(f.ctx, "").has_value());
  // Must change together with kDefaultUserAgent in the client.
  EXPECT_EQ(f.http.Header(0, "User-Agent"), "vesk/0.64.4");
}

TEST(Idempotent, Membership) {
  // The exact count makes any addition or removal show up here, since the list decides which tools
  // may be sent twice after a doubtful failure.
  EXPECT_EQ(idempotentTools().size(), 104u);
  EXPECT_TRUE(std::is_sorted(idempotentTools().begin(), idempotentTools().end()));
  EXPECT_TRUE(isIdempotent("whoami"));
  EXPECT_TRUE(isIdempotent("estimate_chart_storage"));
  // Names are compared with their case, so a capital letter is enough to miss the list.
  EXPECT_FALSE(isIdempotent("Get_app"));
  EXPECT_FALSE(isIdempotent("create_app"));
}

}  // namespace
}  // namespace vesk::sdk
