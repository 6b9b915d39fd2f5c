/*
 * Checks Normalize and IsLoopback against tables of inputs. Accepted hosts are compared as whole
 * canonical texts and refusals as whole messages, so rewording an error in the code under test
 * means changing it here too. IsLoopback is also tested directly, because it takes forms that
 * Normalize never hands it, such as upper case or an IPv6 address without brackets.
 */
#include "hosts/hosts.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/digit_names.h"

namespace vesk::hosts {
namespace {

TEST(Normalize, CanonicalForms) {
  struct Case {
    std::string_view in, want;
  };
  // Ports come back as written, even ":80" with http and ":443" with https, while a lone "/", "?"
  // or "#" vanishes. The last case shows that IPv6 hex digits are lower-cased too.
  for (const Case& c : {
           Case{"  example.com \t\n", "https://example.com"},
           Case{"Example.COM:8443/", "https://example.com:8443"},
           Case{"HTTPS://Api.Example.com/", "https://api.example.com"},
           Case{"https://example.com?", "https://example.com"},
           Case{"https://example.com#", "https://example.com"},
           Case{"http://localhost", "http://localhost"},
           Case{"http://LocalHost:3000/", "http://localhost:3000"},
           Case{"http://127.0.0.1", "http://127.0.0.1"},
           Case{"http://127.9.8.7:8080", "http://127.9.8.7:8080"},
           Case{"http://[::1]", "http://[::1]"},
           Case{"http://[::1]:3000", "http://[::1]:3000"},
           Case{"http://[::ffff:127.0.0.1]:80", "http://[::ffff:127.0.0.1]:80"},
           Case{"[2001:DB8::1]:443", "https://[2001:db8::1]:443"},
       }) {
    SCOPED_TRACE(c.in);
    auto got = Normalize(c.in);
    // Stops before the dereference below, which needs a value, and prints the refusal instead.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// Each name goes through three ways: with scheme and port, bare so that https is supplied, and
// with http, which must fail.
TEST(Normalize, NamesThatBeginWithIPv4Digits) {
  for (std::string_view name : testnames::kDigitNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Normalize("https://" + std::string(name) + ":8443").value(), "https://" + std::string(name) + ":8443");
    EXPECT_EQ(Normalize(name).value(), "https://" + std::string(name));
    // A name, not the loopback address its digits spell.
    EXPECT_EQ(Normalize("http://" + std::string(name)).error().Text(),
              "\"http://" + std::string(name) + "\" must use https; plain http is only allowed for localhost");
  }
}

TEST(Normalize, Refusals) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {
           Case{" \t ", "the host is empty"},
           Case{"", "the host is empty"},
           Case{" http://example.com ",
                "\" http://example.com \" must use https; plain http is only allowed for localhost"},
           Case{"http://128.0.0.1", "\"http://128.0.0.1\" must use https; plain http is only allowed for localhost"},
           Case{"http://localhost.example.com",
                "\"http://localhost.example.com\" must use https; plain http is only allowed for localhost"},
           Case{"ftp://example.com", "\"ftp://example.com\" must use https"},
           Case{"https://user@example.com", "\"https://user@example.com\" must be a plain address such as https://vesk.cloud"},
           Case{"https://example.com?a=1", "\"https://example.com?a=1\" must be a plain address such as https://vesk.cloud"},
           Case{"https://example.com#top", "\"https://example.com#top\" must be a plain address such as https://vesk.cloud"},
           Case{"https://", "\"https://\" must be a plain address such as https://vesk.cloud"},
           Case{"https:///api", "\"https:///api\" must be a plain address such as https://vesk.cloud"},
           Case{"example.com/api/",
                "\"example.com/api/\" must not have a path; use the platform's address such as https://vesk.cloud"},
           Case{"exa mple.com", "\"exa mple.com\" is not a valid host: invalid character \" \" in address"},
           Case{"example.com:x", "\"example.com:x\" is not a valid host: invalid port \":x\" after host"},
           Case{"1http://example.com", "\"1http://example.com\" is not a valid host: invalid scheme"},
           Case{"example.com/%zz", "\"example.com/%zz\" is not a valid host: invalid percent-encoding"},
           Case{"ex\tample\x01.com", "\"ex\\tample\\x01.com\" is not a valid host: invalid character \"\\t\" in address"},
       }) {
    SCOPED_TRACE(c.in);
    auto got = Normalize(c.in);
    // On failure this prints the address that was accepted; the streamed value is read only then.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(IsLoopback, Cases) {
  struct Case {
    std::string_view in;
    bool want;
  };
  for (const Case& c : {Case{"localhost", true}, Case{"localhost:8080", true}, Case{"127.0.0.1", true},
                        Case{"127.255.0.3:1", true}, Case{"[::1]", true}, Case{"[::1]:80", true}, Case{"::1", true},
                        Case{"[::ffff:127.1.2.3]:9", true}, Case{"128.0.0.1", false}, Case{"::2", false},
                        Case{"[::ffff:10.0.0.1]", false}, Case{"LOCALHOST", false}, Case{"localhost.", false},
                        Case{"app.localhost:3000", true}, Case{"a.b.localhost", true}, Case{".localhost", false},
                        Case{"notlocalhost", false}, Case{"localhost.example.com", false},
                        Case{"example.com:80", false}, Case{"", false}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsLoopback(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesk::hosts
