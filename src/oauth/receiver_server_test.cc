// The receiver over the real loopback server, reached through a socket the
// way a browser reaches it.
#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"
#include "base/strings.h"
#include "net/testing/loopback.h"
#include "oauth/receiver.h"

namespace vesk::oauth {
namespace {

int portOf(const std::string& redirectURI) {
  const std::string prefix = "http://127.0.0.1:";
  EXPECT_EQ(redirectURI.rfind(prefix, 0), 0u) << redirectURI;
  return std::stoi(redirectURI.substr(prefix.size()));
}

// One request on its own connection; the whole answer as sent.
std::string get(int port, const std::string& target) {
  net::testing::RawConnection c(port);
  if (!c.Connected()) return "<no connection>";
  // Connection: close asks the server to hang up after this answer, so each request has a
  // connection to itself.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(c.Write(req), req.size());
  return c.ReadAll();
}

TEST(ReceiverServer, CatchesTheRedirect) {
  auto r = Listen("st", "https://vesk.example");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Receiver& receiver = **r;
  int port = portOf(receiver.RedirectURI());
  EXPECT_EQ(receiver.RedirectURI(), "http://127.0.0.1:" + std::to_string(port) + "/callback");

  std::string notFound = get(port, "/");
  EXPECT_EQ(notFound.rfind("HTTP/1.1 404", 0), 0u) << notFound;

  // A redirect with a foreign state must leave the queue empty; had it taken the single place, the
  // Wait below would not return k1.
  std::string foreign = get(port, "/callback?state=other&code=k0");
  EXPECT_EQ(foreign.rfind("HTTP/1.1 400", 0), 0u) << foreign;

  // The browser comes back while the login is waiting.
  std::string ok;
  // The iss value decodes to the issuer given to Listen.
  std::thread browser([&] { ok = get(port, "/callback?state=st&code=k1&iss=https%3A%2F%2Fvesk.example"); });
  auto code = receiver.Wait(Context::Background());
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable ends the process. The join also makes it safe to read ok, which the other
  // thread writes.
  browser.join();
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  EXPECT_EQ(*code, "k1");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
  EXPECT_NE(ok.find("Signed in to Vesk. You can close this tab and go back to the terminal."), std::string::npos);
  // HTTP header names ignore case, so the answer is lowered before the search.
  EXPECT_NE(ToLowerASCII(ok).find("content-type: text/html; charset=utf-8\r\n"), std::string::npos) << ok;
  EXPECT_NE(ToLowerASCII(ok).find("referrer-policy: no-referrer\r\n"), std::string::npos) << ok;

  receiver.Close();
  EXPECT_FALSE(net::testing::RawConnection(port).Connected()) << "the port is still open after Close";
}

}  // namespace
}  // namespace vesk::oauth
