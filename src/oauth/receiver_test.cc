/*
 * Checks the receiver's decisions without opening a socket. Listen is given a function that keeps
 * the handler and the options and returns a fake server, so a test can call the handler on its own
 * thread and look at the response. What a redirect leads to goes through the receiver's queue to a
 * later Wait on that same thread. The request therefore has to come first: with an empty queue and
 * a context that never ends, Wait would hang the test. Where no outcome is expected, the context
 * has already ended.
 */
#include "oauth/receiver.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "oauth/oauth.h"

namespace vesk::oauth {
namespace {

// The table below builds near misses from this value: one of the same length with only the last
// character changed, and one that is just its first five characters.
constexpr std::string_view kState = "s7ate-of-this-login-0123456789ab";
constexpr std::string_view kIssuer = "https://vesk.example";

// Reports a fixed port, which shows up in the redirect address, and notes the grace period of each
// Close. The list belongs to the fixture, so it can still be read once the receiver has destroyed
// its server.
class FakeServer : public net::LoopbackServer {
 public:
  explicit FakeServer(std::vector<std::chrono::milliseconds>* closes) : closes_(closes) {}
  int Port() const override { return 4242; }
  void Close(std::chrono::milliseconds grace) override { closes_->push_back(grace); }

 private:
  std::vector<std::chrono::milliseconds>* closes_;
};

// A receiver over a fake server whose handler the test calls directly.
struct Fixture {
  // The lambda and the fake server keep pointers into this fixture, so it has to stay where it was
  // built.
  Fixture() {
    auto r = Listen(kState, kIssuer, [this](net::Handler h, net::ServerOptions o) {
      handler = std::move(h);
      options = o;
      return Result<std::unique_ptr<net::LoopbackServer>>(std::make_unique<FakeServer>(&closes));
    });
    receiver = std::move(r.value());
  }
  // Plays the server's part; only the method and the target are filled in.
  net::Response get(const std::string& target) {
    net::ServerRequest req;
    req.method = "GET";
    req.target = target;
    return handler(req);
  }

  // Declared before receiver and so destroyed after it: the receiver's destructor closes the fake
  // server, which may still append here.
  std::vector<std::chrono::milliseconds> closes;
  net::Handler handler;
  net::ServerOptions options;
  std::unique_ptr<Receiver> receiver;
};

// The text goes in as it is, so expected pages have to spell out their HTML escapes, such as &#34;
// for a double quote.
std::string page(std::string_view text) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Vesk CLI</title></head><body><p>" +
         std::string(text) + "</p></body></html>";
}

std::string header(const net::Response& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

TEST(Receiver, ListensOnTheLoopbackAddress) {
  Fixture f;
  EXPECT_EQ(f.receiver->RedirectURI(), "http://127.0.0.1:4242/callback");
  EXPECT_EQ(f.options.headerTimeout, std::chrono::seconds(10));
  // Closes twice, once here and once in the destructor, yet the server may see just one Close,
  // with a grace of one second.
  f.receiver->Close();
  f.receiver.reset();
  EXPECT_EQ(f.closes, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
}

TEST(Receiver, ListenFailure) {
  auto r = Listen(kState, kIssuer, [](net::Handler, net::ServerOptions) {
    return Result<std::unique_ptr<net::LoopbackServer>>(vesk::Error::New("address already in use"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "listening for the sign-in callback: address already in use");
}

// Each row sends one redirect and checks both ends: the page the browser gets and what Wait then
// returns. In "description with markup", the query %3Cb%3E+%26+'x' decodes to <b> & 'x'; the page
// must carry it escaped, the error as plain text.
TEST(Receiver, Callbacks) {
  const std::string state = "state=" + std::string(kState);
  const std::string foreign = page("This sign-in link does not belong to the running vesk login. Start it again.");
  struct Case {
    std::string name, target;
    int wantStatus;
    std::string wantPage;
    std::string wantCode, wantErr;  // both empty: Wait keeps waiting
  };
  const Case cases[] = {
      {"no state", "/callback?code=k", 400, foreign, "", ""},
      {"wrong state", "/callback?state=s7ate-of-this-login-0123456789aX&code=k", 400, foreign, "", ""},
      {"state of another length", "/callback?state=s7ate&code=k", 400, foreign, "", ""},
      {"success", "/callback?code=k1&" + state, 200,
       page("Signed in to Vesk. You can close this tab and go back to the terminal."), "k1", ""},
      {"expected issuer", "/callback?" + state + "&code=k2&iss=https%3A%2F%2Fvesk.example", 200, "", "k2", ""},
      {"empty issuer", "/callback?" + state + "&code=k3&iss=", 200, "", "k3", ""},
      {"issuer from elsewhere", "/callback?" + state + "&code=k&iss=https%3A%2F%2Fevil.example", 400,
       page("Signing in failed: the sign-in came back from &#34;https://evil.example&#34; instead of "
            "&#34;https://vesk.example&#34;. You can close this tab."),
       "", R"(the sign-in came back from "https://evil.example" instead of "https://vesk.example")"},
      {"error wins over code", "/callback?" + state + "&code=k&error=access_denied", 400,
       page("Signing in failed: access_denied. You can close this tab."), "", "access_denied"},
      {"description with markup", "/callback?" + state + "&error=server_error&error_description=%3Cb%3E+%26+'x'", 400,
       page("Signing in failed: server_error: &lt;b&gt; &amp; &#39;x&#39;. You can close this tab."), "",
       "server_error: <b> & 'x'"},
      {"no code", "/callback?" + state + "&code=", 400,
       page("Signing in failed: the sign-in came back without a code. You can close this tab."), "",
       "the sign-in came back without a code"},
      {"first values count", "/callback?" + state + "&" + state + "x&code=k4&code=k5", 200, "", "k4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new receiver for each row, since an outcome left in the queue would be taken for the next
    // row's.
    Fixture f;
    net::Response r = f.get(c.target);
    EXPECT_EQ(r.status, c.wantStatus);
    // An empty wantPage leaves the body unchecked; the status and the headers still count.
    if (!c.wantPage.empty()) {
      EXPECT_EQ(r.body, c.wantPage);
    }
    EXPECT_EQ(header(r, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(r, "cache-control"), "no-store");
    EXPECT_EQ(header(r, "referrer-policy"), "no-referrer");

    Context ctx = Context::Background().WithCancel();
    // A rejected state queues nothing, so the context is cancelled beforehand; otherwise Wait
    // would block for good. The errCancelled expected below shows that no outcome arrived.
    if (c.wantCode.empty() && c.wantErr.empty()) ctx.Cancel();
    auto got = f.receiver->Wait(ctx);
    if (!c.wantCode.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.wantCode);
    } else if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(errCancelled)) << got.error().Text();
    }
  }
}

// Callers can get the error's parts, not just its text. Status stays 0 because the failure came in
// the redirect's query rather than in an HTTP response.
TEST(Receiver, RedirectErrorIsAnOAuthErrorWithoutStatus) {
  Fixture f;
  f.get("/callback?state=" + std::string(kState) + "&error=access_denied&error_description=no+thanks");
  auto got = f.receiver->Wait(Context::Background());
  ASSERT_FALSE(got.has_value());
  const Error* e = got.error().As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 0);
  EXPECT_EQ(e->Code, "access_denied");
  EXPECT_EQ(e->Description, "no thanks");
}

// The first redirect fills the queue's single place. The next two still get their normal pages,
// but their outcomes are dropped; a handler that waited for room would hang here, as Wait is
// called only afterwards.
TEST(Receiver, FirstOutcomeWinsAndOthersDoNotBlock) {
  Fixture f;
  const std::string state = "state=" + std::string(kState);
  EXPECT_EQ(f.get("/callback?" + state + "&code=first").status, 200);
  EXPECT_EQ(f.get("/callback?" + state + "&code=second").status, 200);
  EXPECT_EQ(f.get("/callback?" + state + "&error=access_denied").status, 400);
  EXPECT_EQ(f.receiver->Wait(Context::Background()).value(), "first");
  // The later ones were dropped, not kept for a second Wait.
  auto expired = Context::Background().WithDeadline(Context::Clock::now() - std::chrono::seconds(1));
  // The deadline is already a second past, so an empty queue ends in an error at once.
  auto got = f.receiver->Wait(expired);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(errDeadlineExceeded)) << got.error().Text();
}

// The path has to match exactly: a trailing slash or a longer name gives 404. Even the right state
// with a code, sent to "/", must not reach Wait.
TEST(Receiver, OtherPathsAreNotFound) {
  Fixture f;
  for (const std::string& target :
       std::vector<std::string>{"/", "/?state=" + std::string(kState) + "&code=k", "/callback/", "/callbackx?code=k"}) {
    SCOPED_TRACE(target);
    net::Response r = f.get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  EXPECT_TRUE(f.receiver->Wait(cancelled).error().Is(errCancelled));
}

}  // namespace
}  // namespace vesk::oauth
