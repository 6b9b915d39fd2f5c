/*
 * Tests the protocol functions without a network. FakeHttp hands out queued answers and records
 * the requests, so a test can check both what was sent and what was made of the reply. The form,
 * query, challenge and AuthorizeURL tests call the functions directly. The table tests push many
 * answers through one operation and compare the exact error text, so a change of wording in the
 * code shows up here.
 */
#include "oauth/oauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "base/errors.h"
#include "oauth/internal.h"

namespace vesk::oauth {
namespace {

using ::testing::ElementsAre;

// Discover compares the issuer with this byte for byte, so kMetadata has to name the same address.
constexpr std::string_view kHost = "https://vesk.example";
constexpr std::string_view kTokenURL = "https://vesk.example/oauth/token";
constexpr std::string_view kRedirect = "http://127.0.0.1:5000/callback";

// A scripted client: answers and failures share one queue and come out in the order they were put
// in, one per Send. A test must queue a reply before it makes the call that consumes it.
class FakeHttp : public net::HttpClient {
 public:
  void Answer(int status, std::string body) {
    net::Response r;
    r.status = status;
    r.body = std::move(body);
    answers_.push_back(std::move(r));
  }
  // The error converts to a Result, so Send returns it just as a real client would report a
  // transport failure.
  void Fail(vesk::Error e) { answers_.push_back(std::move(e)); }
  Result<net::Response> Send(const Context&, const net::Request& req) override {
    // Recorded before the queue is looked at, so even a request that gets no planned answer can be
    // examined.
    sent.push_back(req);
    // Calling front() on an empty deque is undefined, so a request too many becomes an ordinary
    // error that the test can print.
    if (answers_.empty()) return vesk::Error::New("unexpected request");
    auto a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::string header(size_t i, std::string_view name) const {
    for (const auto& h : sent.at(i).headers)
      if (h.name == name) return h.value;
    return "<none>";
  }
  std::vector<net::Request> sent;

 private:
  std::deque<Result<net::Response>> answers_;
};

// One case for each step of the fallback: description present, code alone, status alone. They go
// through vesk::Error::Of, which shows that the wrapper uses the text of the record it holds.
TEST(OAuthError, Text) {
  EXPECT_EQ(vesk::Error::Of(Error{400, "invalid_grant", "token revoked"}).Text(), "invalid_grant: token revoked");
  EXPECT_EQ(vesk::Error::Of(Error{0, "access_denied", ""}).Text(), "access_denied");
  EXPECT_EQ(vesk::Error::Of(Error{502, "", ""}).Text(), "HTTP 502");
}

// Byte order puts "A" (0x41) before "_" (0x5F) before "a" (0x61). The two UTF-8 bytes of the
// accented letter are escaped one by one, and an empty value keeps its "=".
TEST(Form, EncodesSortedAndEscaped) {
  EXPECT_EQ(encodeForm({{"b", "x y"}, {"a", "1&2=3+4"}, {"A", "\xC3\xA9~-_./"}, {"_", ""}}),
            "A=%C3%A9~-_.%2F&_=&a=1%262%3D3%2B4&b=x+y");
}

TEST(Form, ParsesQueries) {
  // One query holds the edge cases: a repeated key, "+" and "%21" in a value, a key without "=", a
  // broken escape, a ";", an empty key, and a key that is itself escaped ("%41" is "A").
  auto q = parseQuery("a=1&a=2&b=x+y%21&c&bad=%zz&semi=1;2&=v&%41=up");
  EXPECT_EQ(q["a"], "1");  // the first value counts
  EXPECT_EQ(q["b"], "x y!");
  // Presence is checked with count, because q["c"] would insert a missing key and look the same as
  // an empty value.
  EXPECT_EQ(q.count("c"), 1u);
  EXPECT_EQ(q.count("bad"), 0u);
  EXPECT_EQ(q.count("semi"), 0u);
  EXPECT_EQ(q["A"], "up");
}

// The pair is the worked example from appendix B of RFC 7636, so it checks the hash and the
// encoding against an outside source.
TEST(PKCE, ChallengeOfTheKnownVector) {
  EXPECT_EQ(challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, FreshValuesHaveTheirLengthsAndAlphabet) {
  auto urlSafe = [](const std::string& s) {
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  auto pkce = NewPKCE();
  ASSERT_TRUE(pkce.has_value());
  EXPECT_EQ(pkce->Verifier.size(), 43u);
  EXPECT_TRUE(urlSafe(pkce->Verifier)) << pkce->Verifier;
  // Recomputing the challenge proves that the two halves belong together, which lengths and
  // alphabet alone would not show.
  EXPECT_EQ(pkce->Challenge, challengeOf(pkce->Verifier));
  auto a = NewState(), b = NewState();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_TRUE(urlSafe(*a)) << *a;
  // With 24 random bytes each, two equal states would mean that the generator is not random, not
  // bad luck.
  EXPECT_NE(*a, *b);
}

// Covers both ways of joining the query to the endpoint, and a scope given and left out. The
// parameters are expected in key order, so "scope" stands between "response_type" and "state".
TEST(AuthorizeURL, Parameters) {
  Metadata m;
  m.Issuer = kHost;
  m.AuthorizationEndpoint = "https://vesk.example/oauth/authorize";
  EXPECT_EQ(AuthorizeURL(m, "c1", kRedirect, "ch", "st", "apps:read apps:write"),
            "https://vesk.example/oauth/authorize?client_id=c1&code_challenge=ch&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&resource=https%3A%2F%2Fvesk.example"
            "&response_type=code&scope=apps%3Aread+apps%3Awrite&state=st");
  // This endpoint already has a query, so the parameters must follow with "&" and leave "tenant=a"
  // untouched.
  m.AuthorizationEndpoint = "https://vesk.example/authorize?tenant=a";
  EXPECT_EQ(AuthorizeURL(m, "c1", kRedirect, "ch", "st", ""),
            "https://vesk.example/authorize?tenant=a&client_id=c1&code_challenge=ch&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&resource=https%3A%2F%2Fvesk.example"
            "&response_type=code&state=st");
}

TEST(Exchange, SendsTheForm) {
  FakeHttp http;
  http.Answer(200, R"({"access_token":"at","token_type":"Bearer","expires_in":3600,"refresh_token":"rt","scope":"a b"})");
  auto t = Exchange(Context::Background(), http, kTokenURL, "c1", "the-code", kRedirect, "the-verifier");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(t->AccessToken, "at");
  EXPECT_EQ(t->TokenType, "Bearer");
  EXPECT_EQ(t->ExpiresIn, 3600);
  EXPECT_EQ(t->RefreshToken, "rt");
  EXPECT_EQ(t->Scope, "a b");
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(http.sent[0].url, kTokenURL);
  EXPECT_EQ(http.header(0, "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(http.header(0, "accept"), "application/json");
  // "code" sorts before "code_verifier" because a prefix comes before the longer key.
  EXPECT_EQ(http.sent[0].body,
            "client_id=c1&code=the-code&code_verifier=the-verifier&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback");
}

TEST(Refresh, SendsTheForm) {
  FakeHttp http;
  // An answer with nothing but the access token is enough for success.
  http.Answer(200, R"({"access_token":"at2"})");
  auto t = Refresh(Context::Background(), http, kTokenURL, "c1", "r/1");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(t->AccessToken, "at2");
  // The slash in the refresh token must be escaped to "%2F", or the server might read another
  // value.
  EXPECT_EQ(http.sent[0].body, "client_id=c1&grant_type=refresh_token&refresh_token=r%2F1");
}

// Sends one answer after another through Refresh, and so through the token path it shares with
// Exchange: reading, the size limit, the error record and the check for an access token.
TEST(TokenAnswers, Table) {
  const std::string notJSON = "https://vesk.example/oauth/token answered with something that is not JSON (HTTP 200)";
  // As long as the limit itself, so any body with pad added is cut. Blanks after the object are
  // lost without harm, while inside a string the cut removes the closing quote and the text stops
  // being JSON.
  const std::string pad(kMaxAnswer, ' ');
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string wantErr;  // empty: success
    // -1 means that the error must not be an oauth::Error; any other value is the Status it must
    // carry.
    int wantOAuthStatus = -1;
    std::string wantCode{};
    int64_t wantExpiresIn = 0;
  };
  // The successes show that member names match in any case, that unknown members are skipped and
  // that null leaves the default. A member of the wrong type spoils a 200 answer, even 60.0 for an
  // integer, but in an error answer it costs only that member: the 401 keeps its code. An error
  // body cut at the limit is not JSON, so its code is dropped and only "HTTP 400" remains.
  const Case cases[] = {
      {"no expires_in", 200, R"({"access_token":"at"})", ""},
      {"names in another case, unknown members, null", 200,
       R"({"Access_Token":"at","EXPIRES_IN":60,"extra":[1,{}],"scope":null})", "", -1, "", 60},
      {"cut after the limit stays whole", 200, R"({"access_token":"at"})" + pad, ""},
      {"empty body", 200, "", notJSON},
      {"not JSON", 200, "<html>hi</html>", notJSON},
      {"trailing data", 200, R"({"access_token":"at"} x)", notJSON},
      {"not an object", 200, R"(["at"])", notJSON},
      {"expires_in as text", 200, R"({"access_token":"at","expires_in":"60"})", notJSON},
      {"expires_in with a fraction", 200, R"({"access_token":"at","expires_in":60.0})", notJSON},
      {"cut at the limit", 200, R"({"access_token":"at","pad":")" + pad + "\"}", notJSON},
      {"no access token", 200, R"({"token_type":"Bearer"})", "the token endpoint returned no access token"},
      {"server error", 500, "<html>oops</html>", "HTTP 500", 500, ""},
      {"invalid_grant with description", 400,
       R"({"error":"invalid_grant","error_description":"the refresh token was revoked"})",
       "invalid_grant: the refresh token was revoked", 400, "invalid_grant"},
      {"invalid_grant alone", 400, R"({"error":"invalid_grant"})", "invalid_grant", 400, "invalid_grant"},
      {"error with empty body", 400, "", "HTTP 400", 400, ""},
      {"description of the wrong type", 401, R"({"error":"invalid_client","error_description":7})",
       "invalid_client", 401, "invalid_client"},
      {"error body over the limit", 400, R"({"error":"invalid_grant","pad":")" + pad + "\"}", "HTTP 400", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case, so no leftover answer can reach the next one.
    FakeHttp http;
    http.Answer(c.status, c.body);
    auto t = Refresh(Context::Background(), http, kTokenURL, "c1", "secret-refresh");
    if (c.wantErr.empty()) {
      ASSERT_TRUE(t.has_value()) << t.error().Text();
      EXPECT_EQ(t->AccessToken, "at");
      EXPECT_EQ(t->ExpiresIn, c.wantExpiresIn);
      continue;
    }
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Text(), c.wantErr);
    // The refresh token was part of the request, so this guards the rule that no error text
    // repeats it.
    EXPECT_EQ(t.error().Text().find("secret-refresh"), std::string::npos);
    const Error* e = t.error().As<Error>();
    // A "not JSON" answer or a missing access token is a plain error, so a caller looking for an
    // OAuth refusal must not find one.
    if (c.wantOAuthStatus < 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Status, c.wantOAuthStatus);
      EXPECT_EQ(e->Code, c.wantCode);
    }
  }
}

TEST(TokenAnswers, TransportFailureIsUnchanged) {
  FakeHttp http;
  auto cause = vesk::Error::Of(net::transportError{"connection refused", false});
  http.Fail(cause);
  auto t = Exchange(Context::Background(), http, kTokenURL, "c1", "code", kRedirect, "verifier");
  ASSERT_FALSE(t.has_value());
  // Is finds the very cause that was queued, so the failure kept its identity and not just its
  // text.
  EXPECT_TRUE(t.error().Is(cause));
  EXPECT_EQ(t.error().Text(), "connection refused");
}

// For a 2xx status the body plays no part: empty, a list or HTML all count as revoked. Outside
// that range the error comes from the body when it has a code, else from the status.
TEST(Revoke, AnyAnswerOf2xxIsSuccess) {
  struct Case {
    int status;
    std::string body, wantErr;
  };
  for (const Case& c : {Case{200, "{}", ""}, Case{200, R"({"revoked":true})", ""}, Case{200, "", ""},
                        Case{200, "[]", ""}, Case{204, "", ""}, Case{200, "<html>ok</html>", ""},
                        Case{400, R"({"error":"unsupported_token_type"})", "unsupported_token_type"},
                        Case{503, "", "HTTP 503"}}) {
    SCOPED_TRACE(c.body);
    FakeHttp http;
    http.Answer(c.status, c.body);
    auto st = Revoke(Context::Background(), http, "https://vesk.example/oauth/revoke", "c1", "r1", "refresh_token");
    // An empty wantErr stands for success, so both outcomes fit into one comparison.
    EXPECT_EQ(st.has_value() ? "" : st.error().Text(), c.wantErr);
    EXPECT_EQ(http.sent[0].body, "client_id=c1&token=r1&token_type_hint=refresh_token");
  }
}

// A complete answer that Discover accepts; the failure cases each change one thing in it, so a
// refusal can be traced to that change.
constexpr std::string_view kMetadata = R"({
  "issuer": "https://vesk.example",
  "authorization_endpoint": "https://vesk.example/oauth/authorize",
  "token_endpoint": "https://vesk.example/oauth/token",
  "registration_endpoint": "https://vesk.example/oauth/register",
  "revocation_endpoint": "https://vesk.example/oauth/revoke",
  "code_challenge_methods_supported": ["S256"]
})";

// Changes the first match only. The text must occur in doc: otherwise find gives npos and replace
// throws std::out_of_range, so a pattern that no longer fits kMetadata fails the test instead of
// passing it unchanged.
std::string replaced(std::string_view doc, std::string_view from, std::string_view to) {
  std::string s(doc);
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(Discover, ReadsTheMetadata) {
  FakeHttp http;
  http.Answer(200, std::string(kMetadata));
  auto m = Discover(Context::Background(), http, kHost);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Issuer, kHost);
  EXPECT_EQ(m->TokenEndpoint, "https://vesk.example/oauth/token");
  EXPECT_EQ(m->RevocationEndpoint, "https://vesk.example/oauth/revoke");
  EXPECT_THAT(m->CodeChallengeMethods, ElementsAre("S256"));
  // Discover sets no method, so this also pins the default of net::Request.
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, "https://vesk.example/.well-known/oauth-authorization-server");
  EXPECT_EQ(http.header(0, "accept"), "application/json");

  // Without a revocation endpoint discovery still succeeds and leaves the field empty, unlike the
  // three endpoints that sign-in needs.
  http.Answer(200, replaced(kMetadata, R"("revocation_endpoint": "https://vesk.example/oauth/revoke",)", ""));
  m = Discover(Context::Background(), http, kHost);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->RevocationEndpoint, "");
}

TEST(Discover, Failures) {
  const std::string settings = "reading the sign-in settings of https://vesk.example: ";
  struct Case {
    std::string name;
    int status;
    std::string body, wantErr;
  };
  // Renaming a key to "x" turns it into an unknown member, so its field stays empty as if the
  // server had left it out. The issuer pattern ends in a quote and a comma, so it cannot match the
  // endpoints, which go on with a path. An endpoint that is present but blank is refused like a
  // missing one.
  const Case cases[] = {
      {"issuer with a trailing slash", 200, replaced(kMetadata, R"("https://vesk.example",)", R"("https://vesk.example/",)"),
       R"(https://vesk.example says its issuer is "https://vesk.example/"; use --host https://vesk.example/)"},
      {"issuer missing", 200, replaced(kMetadata, R"("issuer")", R"("x")"),
       R"(https://vesk.example says its issuer is ""; use --host )"},
      {"no registration", 200, replaced(kMetadata, R"("registration_endpoint")", R"("x")"),
       "https://vesk.example does not offer OAuth sign-in for clients"},
      {"no token endpoint", 200, replaced(kMetadata, R"("https://vesk.example/oauth/token")", R"("")"),
       "https://vesk.example does not offer OAuth sign-in for clients"},
      {"not found", 404, "404 page not found", settings + "HTTP 404"},
      {"not JSON", 200, "<html>",
       settings +
           "https://vesk.example/.well-known/oauth-authorization-server answered with something that is not JSON (HTTP 200)"},
      {"methods not a list", 200, replaced(kMetadata, R"(["S256"])", R"("S256")"),
       settings +
           "https://vesk.example/.well-known/oauth-authorization-server answered with something that is not JSON (HTTP 200)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp http;
    http.Answer(c.status, c.body);
    auto m = Discover(Context::Background(), http, kHost);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), c.wantErr);
  }

  // The added text about the settings must not hide the OAuth error: As still finds it, with its
  // status, behind the wrapping.
  FakeHttp http;
  http.Answer(404, "");
  auto m = Discover(Context::Background(), http, kHost);
  ASSERT_NE(m.error().As<Error>(), nullptr);
  EXPECT_EQ(m.error().As<Error>()->Status, 404);

  // The deadline sits two wraps deep, one made here and one by Discover, and Is must still reach
  // it. The text shows only the two messages.
  auto cause = vesk::Error::Wrap("dial tcp: connection refused", errDeadlineExceeded);
  http.Fail(cause);
  m = Discover(Context::Background(), http, kHost);
  EXPECT_EQ(m.error().Text(), "reaching https://vesk.example: dial tcp: connection refused");
  EXPECT_TRUE(m.error().Is(errDeadlineExceeded));
}

TEST(Register, SendsTheClientAndReadsItsID) {
  FakeHttp http;
  http.Answer(201, R"({"client_id":"c-42","client_id_issued_at":1700000000})");
  auto id = Register(Context::Background(), http, "https://vesk.example/oauth/register", "Vesk CLI on <box>", kRedirect);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "c-42");
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(http.sent[0].url, "https://vesk.example/oauth/register");
  EXPECT_EQ(http.sent[0].body,
            R"({"client_name":"Vesk CLI on \u003cbox\u003e","redirect_uris":["http://127.0.0.1:5000/callback"]})");
  EXPECT_EQ(http.header(0, "content-type"), "application/json");
  // Register sends no accept header, unlike Discover and the token requests.
  EXPECT_EQ(http.header(0, "accept"), "<none>");
}

TEST(Register, Failures) {
  struct Case {
    int status;
    std::string body, wantErr;
  };
  // A missing client_id and an empty one give the same error, since both leave the string empty.
  // The answer "ok" fails in the decoder, so its text names the endpoint and the status after the
  // prefix.
  for (const Case& c :
       {Case{400, R"({"error":"invalid_redirect_uri","error_description":"loopback only"})",
             "registering the CLI: invalid_redirect_uri: loopback only"},
        Case{201, R"({"client_secret":"s"})", "registering the CLI: no client_id in the answer"},
        Case{201, R"({"client_id":""})", "registering the CLI: no client_id in the answer"},
        Case{201, "ok", "registering the CLI: https://vesk.example/oauth/register answered with something that is not "
                        "JSON (HTTP 201)"}}) {
    SCOPED_TRACE(c.body);
    FakeHttp http;
    http.Answer(c.status, c.body);
    auto id = Register(Context::Background(), http, "https://vesk.example/oauth/register", "Vesk CLI", kRedirect);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Text(), c.wantErr);
  }
  // A transport failure comes back without the "registering the CLI" prefix, whereas Discover puts
  // "reaching" and the host in front of its own.
  FakeHttp http;
  auto cause = vesk::Error::New("connection reset");
  http.Fail(cause);
  auto id = Register(Context::Background(), http, "https://vesk.example/oauth/register", "Vesk CLI", kRedirect);
  EXPECT_TRUE(id.error().Is(cause));
  EXPECT_EQ(id.error().Text(), "connection reset");
}

}  // namespace
}  // namespace vesk::oauth
