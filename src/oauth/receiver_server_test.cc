// The receiver over the real loopback server, reached through a socket the
// way a browser reaches it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/errors.h"
#include "base/strings.h"
#include "oauth/receiver.h"

namespace vesk::oauth {
namespace {

int portOf(const std::string& redirectURI) {
  const std::string prefix = "http://127.0.0.1:";
  EXPECT_EQ(redirectURI.rfind(prefix, 0), 0u) << redirectURI;
  return std::stoi(redirectURI.substr(prefix.size()));
}

int dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request on its own connection; the whole answer as sent.
std::string get(int port, const std::string& target) {
  int fd = dial(port);
  if (fd < 0) return "<no connection>";
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(send(fd, req.data(), req.size(), 0), ssize_t(req.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  close(fd);
  return answer;
}

TEST(ReceiverServer, CatchesTheRedirect) {
  auto r = Listen("st", "https://vesk.example");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Receiver& receiver = **r;
  int port = portOf(receiver.RedirectURI());
  EXPECT_EQ(receiver.RedirectURI(), "http://127.0.0.1:" + std::to_string(port) + "/callback");

  std::string notFound = get(port, "/");
  EXPECT_EQ(notFound.rfind("HTTP/1.1 404", 0), 0u) << notFound;

  std::string foreign = get(port, "/callback?state=other&code=k0");
  EXPECT_EQ(foreign.rfind("HTTP/1.1 400", 0), 0u) << foreign;

  // The browser comes back while the login is waiting.
  std::string ok;
  std::thread browser([&] { ok = get(port, "/callback?state=st&code=k1&iss=https%3A%2F%2Fvesk.example"); });
  auto code = receiver.Wait(Context::Background());
  browser.join();
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  EXPECT_EQ(*code, "k1");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
  EXPECT_NE(ok.find("Signed in to Vesk. You can close this tab and go back to the terminal."), std::string::npos);
  EXPECT_NE(ToLowerASCII(ok).find("content-type: text/html; charset=utf-8\r\n"), std::string::npos) << ok;
  EXPECT_NE(ToLowerASCII(ok).find("referrer-policy: no-referrer\r\n"), std::string::npos) << ok;

  receiver.Close();
  EXPECT_EQ(dial(port), -1) << "the port is still open after Close";
}

}  // namespace
}  // namespace vesk::oauth
