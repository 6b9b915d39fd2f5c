#include "net/internal/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/digit_names.h"

#include <map>

namespace vesk::net::internal {
namespace {

getenvFunc envOf(std::map<std::string, std::string> env) {
  return [env = std::move(env)](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(NoProxy, Matches) {
  struct Case {
    std::string_view list, host, port;
    bool want;
  };
  for (const Case& c : {
           Case{"*", "api.example.com", "443", true},
           Case{"example.com", "example.com", "443", true},
           Case{"example.com", "api.example.com", "443", true},
           Case{"example.com", "badexample.com", "443", false},
           Case{".example.com", "example.com", "443", false},
           Case{".example.com", "api.example.com", "443", true},
           Case{"*.example.com", "example.com", "443", false},
           Case{"*.example.com", "a.b.example.com", "443", true},
           Case{"Example.COM:8443", "example.com", "8443", true},
           Case{"example.com:8443", "example.com", "443", false},
           Case{" other.org , example.com ", "example.com", "443", true},
           Case{"10.0.0.0/8", "10.1.2.3", "443", true},
           Case{"10.0.0.0/8", "11.1.2.3", "443", false},
           Case{"10.0.0.0/8", "ten.example", "443", false},
           Case{"192.168.1.5", "192.168.1.5", "80", true},
           Case{"[::1]:80", "::1", "80", true},
           Case{"2001:db8::/32", "2001:db8::7", "443", true},
           Case{"", "example.com", "443", false},
           Case{",,", "example.com", "443", false},
       }) {
    SCOPED_TRACE(std::string(c.list) + " / " + std::string(c.host));
    EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.want);
  }
}

TEST(ProxyFor, ReadsTheEnvironment) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string want;  // host:port, empty for none
    std::string auth = "";
  };
  for (const Case& c : {
           Case{"https uses HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:3128"}, {"HTTP_PROXY", "http://q:1"}},
                "https://api.example.com/x", "p:3128"},
           Case{"http uses HTTP_PROXY", {{"HTTPS_PROXY", "http://p:3128"}, {"HTTP_PROXY", "http://q:1"}},
                "http://api.example.com/x", "q:1"},
           Case{"upper case first", {{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "http://q:2"}},
                "https://example.com", "p:1"},
           Case{"lower case", {{"https_proxy", "q:2"}}, "https://example.com", "q:2"},
           Case{"default port", {{"https_proxy", "http://q"}}, "https://example.com", "q:80"},
           Case{"IPv6 proxy", {{"https_proxy", "http://[fd00::1]:8080"}}, "https://example.com", "[fd00::1]:8080"},
           Case{"no proxy set", {}, "https://example.com", ""},
           Case{"NO_PROXY", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https://api.example.com", ""},
           Case{"no_proxy", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "*"}}, "https://api.example.com", ""},
           Case{"NO_PROXY with the default port", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:443"}},
                "https://example.com", ""},
           Case{"localhost is never proxied", {{"HTTP_PROXY", "p:1"}}, "http://localhost:8080", ""},
           Case{"loopback is never proxied", {{"HTTP_PROXY", "p:1"}}, "http://127.0.0.2:8080", ""},
           Case{"IPv6 loopback", {{"HTTP_PROXY", "p:1"}}, "http://[::1]:8080", ""},
           Case{"credentials", {{"HTTPS_PROXY", "http://al%40ice:s3cr%3At@p:1"}}, "https://example.com", "p:1",
                "Basic YWxAaWNlOnMzY3I6dA=="},
       }) {
    SCOPED_TRACE(c.name);
    auto t = parseTarget(c.url);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    auto p = proxyFor(envOf(c.env), *t, false);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(p->has_value() ? (*p)->hostPort() : "", c.want);
    if (p->has_value()) {
      EXPECT_EQ((*p)->authorization, c.auth);
    }
  }
  auto t = parseTarget("http://127.0.0.1:9/");
  auto forced = proxyFor(envOf({{"HTTP_PROXY", "p:1"}}), *t, true);
  ASSERT_TRUE(forced.has_value() && forced->has_value());

  auto secure = parseTarget("https://example.com/");
  auto bad = proxyFor(envOf({{"HTTPS_PROXY", "socks5://u:pw@p:1080"}}), *secure, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            "invalid proxy address \"socks5://p:1080\": the scheme \"socks5\" is not supported; use an http:// proxy");
  // An address that does not parse is shown without its user information.
  for (std::string_view raw : {"http://user:s3cret@proxy:80%zz", "user:s3cret@pro xy:3128", "http://u:p@w@h:1/x y"}) {
    SCOPED_TRACE(raw);
    auto unparsed = proxyFor(envOf({{"HTTPS_PROXY", std::string(raw)}}), *secure, false);
    ASSERT_FALSE(unparsed.has_value());
    EXPECT_THAT(unparsed.error().Text(), testing::StartsWith("invalid proxy address \"http://***@"));
    EXPECT_THAT(unparsed.error().Text(), testing::Not(testing::HasSubstr("s3cret")));
    EXPECT_THAT(unparsed.error().Text(), testing::Not(testing::HasSubstr(":p@")));
  }
}

TEST(Target, Parses) {
  auto t = parseTarget("HTTPS://API.Example.com/api/v1/tools/x?a=1#frag");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->hostPort(), "api.example.com:443");
  EXPECT_EQ(t->authority(), "api.example.com");
  EXPECT_EQ(t->resource, "/api/v1/tools/x?a=1");

  auto v6 = parseTarget("http://[::1]:8080");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->authority(), "[::1]:8080");
  EXPECT_EQ(v6->absolute(), "http://[::1]:8080/");
  EXPECT_TRUE(v6->loopback());

  // A name that begins like an IPv4 address is reached by its name; the
  // same for a proxy's.
  for (std::string_view name : vesk::testnames::kDigitNames) {
    SCOPED_TRACE(name);
    auto named = parseTarget("https://" + std::string(name) + ":8443/api/v1?x=1");
    ASSERT_TRUE(named.has_value()) << named.error().Text();
    EXPECT_EQ(named->host, name);
    EXPECT_FALSE(named->ipLiteral);
    EXPECT_EQ(named->resource, "/api/v1?x=1");
    auto via = proxyFor(envOf({{"HTTPS_PROXY", "http://" + std::string(name) + ":3128"}}), *named, false);
    ASSERT_TRUE(via.has_value() && via->has_value()) << (via.has_value() ? "" : via.error().Text());
    EXPECT_EQ((*via)->hostPort(), std::string(name) + ":3128");
  }

  EXPECT_EQ(parseTarget("https://example.com:99999/").error().Text(),
            "invalid address \"https://example.com:99999/\": invalid port \"99999\"");
  EXPECT_FALSE(parseTarget("/relative").has_value());
  EXPECT_FALSE(parseTarget("https:///nohost").has_value());
}

TEST(RedactURL, HidesSecrets) {
  EXPECT_EQ(redactURL("https://u:pw@h:8443/cb?code=abc&state=xyz&page=2&access_token=t&flag"),
            "https://h:8443/cb?code=REDACTED&state=REDACTED&page=2&access_token=REDACTED&flag");
  EXPECT_EQ(redactURL("https://h/api/v1/tools/list_apps"), "https://h/api/v1/tools/list_apps");
}

TEST(DurationText, IsGoLike) {
  using std::chrono::milliseconds;
  EXPECT_EQ(durationText(milliseconds(120000)), "2m0s");
  EXPECT_EQ(durationText(milliseconds(15000)), "15s");
  EXPECT_EQ(durationText(milliseconds(1500)), "1.5s");
  EXPECT_EQ(durationText(milliseconds(200)), "200ms");
  EXPECT_EQ(durationText(milliseconds(3723000)), "1h2m3s");
}

}  // namespace
}  // namespace vesk::net::internal
