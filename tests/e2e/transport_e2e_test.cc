// The transport end to end: a run through a real proxy taken from the
// environment, and the platform's certificate verified by name against a
// CA made for the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "support.h"
#include "inprocess.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// This machine's name when it resolves to 127.0.0.1 (Debian lists it in
// /etc/hosts): an https host that is not a loopback literal, so the client
// sends it through a proxy; empty otherwise.
std::string loopbackHostName() {
  // The buffer is zeroed and gethostname is given one byte less than its size, so name still ends
  // in a NUL when a long host name is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "";
  std::string host = name;
  in_addr literal{};
  // The literal name localhost and a dotted IPv4 address are turned away although they may resolve
  // well: the proxy tests need a host that the client does not recognise as loopback.
  if (host == "localhost" || ::inet_pton(AF_INET, name, &literal) == 1) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return "";
  bool loopback = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (in->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) loopback = true;
  }
  ::freeaddrinfo(found);
  return loopback ? host : "";
}

bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

std::string portOf(const std::string& address) { return address.substr(address.rfind(':') + 1); }

// Gives each test a certificate and a TLS sandbox of its own. A derived fixture chooses the
// certificate's extra names through names(), and must have them ready before this SetUp runs.
class TransportE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = ::testing::TempDir() + "/vesk-transport-" + std::to_string(::getpid());
    auto certs = MakeTestCertificates(dir_, names());
    // A fatal failure leaves SetUp here, so the result is dereferenced only when it holds
    // certificates; gtest then skips the test body but still runs TearDown.
    ASSERT_TRUE(certs.has_value()) << certs.error().Text();
    certs_ = *certs;
    sandbox::Options options;
    options.tlsCertFile = certs_.cert;
    options.tlsKeyFile = certs_.key;
    platform_ = std::make_unique<Sandbox>(options);
  }
  void TearDown() override {
    // The sandbox goes first, since it was started with certificate and key paths inside the
    // directory removed below. After a skipped SetUp the pointer is null and reset does nothing.
    platform_.reset();
    // With an error_code, a directory that cannot be removed neither throws nor fails the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  virtual std::vector<std::string> names() { return {}; }

  std::string dir_;
  TestCertificates certs_;
  std::unique_ptr<Sandbox> platform_;
};

// Adds what a proxied run needs: a host name that is not a loopback literal, and tinyproxy. Both
// are looked for before the base SetUp, so a skipped test makes no certificates and starts no
// sandbox.
class ProxyE2E : public TransportE2E {
 protected:
  void SetUp() override {
    // Must be set before TransportE2E::SetUp, which calls names() to make the certificate; set
    // later, the certificate would not carry this name and https to it would fail verification.
    name_ = loopbackHostName();
    if (name_.empty()) GTEST_SKIP() << "this machine's name does not resolve to 127.0.0.1, so no https host "
                                       "reaches the sandbox other than by a loopback address, which is never proxied";
    // The last match wins: with both files present, the one in /usr/sbin is used.
    for (const char* p : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
      if (::access(p, X_OK) == 0) tinyproxy_ = p;
    }
    if (tinyproxy_.empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    TransportE2E::SetUp();
  }
  std::vector<std::string> names() override { return {name_}; }

  // Starts tinyproxy; its log records every request it carries. The port
  // was free a moment ago; should another test take it first, tinyproxy
  // cannot listen and starts again on another.
  void startProxy() {
    log_ = dir_ + "/tinyproxy.log";
    for (int attempt = 0; attempt < 5; ++attempt) {
      proxyPort_ = freePort();
      writeFile(dir_ + "/tinyproxy.conf", "Port " + std::to_string(proxyPort_) +
                                              "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nLogLevel Connect\n"
                                              "LogFile \"" + log_ + "\"\n");
      Environment env;
      env.Set("PATH", "/usr/bin:/bin");
      // With -d tinyproxy stays in the foreground, so proxy_ holds the proxy itself and not a
      // parent that has already exited.
      proxy_ = Process::Start({tinyproxy_, "-d", "-c", dir_ + "/tinyproxy.conf"}, env);
      // Waits at least 5 seconds, 500 naps of 10 ms, before an attempt is given up; with five
      // attempts, a proxy that never listens costs about 25 seconds.
      for (int i = 0; i < 500 && !listening(proxyPort_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (listening(proxyPort_)) return;
      proxy_.reset();
    }
    // FAIL returns from this method only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the
    // test as well.
    FAIL() << "tinyproxy does not listen: " << readFile(log_);
  }

  // Points the run at the sandbox by the machine's name instead of its loopback address, which is
  // what makes the proxy variables in more take effect. It needs the platform_ and certs_ of a
  // finished SetUp.
  Environment env(std::vector<std::pair<std::string, std::string>> more) {
    more.emplace_back("VESK_HOST", "https://" + name_ + ":" + portOf(platform_->Address()));
    more.emplace_back("VESK_TOKEN", kToken);
    more.emplace_back("SSL_CERT_FILE", certs_.ca);
    return platform_->Env(std::move(more));
  }

  std::string name_, tinyproxy_, log_;
  int proxyPort_ = 0;
  std::unique_ptr<Process> proxy_;
};

TEST_F(ProxyE2E, ARunGoesThroughTheProxyOfTheEnvironment) {
  ASSERT_NO_FATAL_FAILURE(startProxy());
  std::string target = name_ + ":" + portOf(platform_->Address());
  for (const char* variable : {"HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(variable);
    // Clearing in each pass makes the count of one below belong to this spelling of the variable
    // alone.
    platform_->ClearRequests();
    RunResult r = runVesk({"apps", "list", "--org", "acme", "-q"},
                          env({{variable, "http://127.0.0.1:" + std::to_string(proxyPort_)}}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "shop\nblog\napi\napi-legacy\n");
    EXPECT_EQ(platform_->RequestsTo("list_apps").size(), 1u);
  }
  // An https request crosses the proxy as a CONNECT tunnel, so the log names the host and port but
  // not the path; the request itself is counted at the sandbox.
  EXPECT_THAT(readFile(log_), HasSubstr("CONNECT " + target + " HTTP/1.1"));

  // NO_PROXY sends it straight to the platform.
  std::string before = readFile(log_);
  RunResult direct = runVesk({"call", "list_orgs"}, env({{"HTTPS_PROXY", "http://127.0.0.1:" +
                                                                            std::to_string(proxyPort_)},
                                                           {"NO_PROXY", name_}}));
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  // Comparing the whole log catches any new line, not just another CONNECT to the target.
  EXPECT_EQ(readFile(log_), before);
}

TEST_F(ProxyE2E, OnlyTheProxyForTheSchemeApplies) {
  refusingPort refusing;
  // Nothing answers at this proxy address, so a run that succeeds below cannot have gone through
  // it.
  std::string nowhere = refusing.url();
  struct Case {
    std::string name;
    Environment env;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP_PROXY does not carry https", env({{"HTTP_PROXY", nowhere}, {"http_proxy", nowhere}})},
           {"a loopback address is never proxied",
            platform_->Env({{"VESK_TOKEN", kToken}, {"SSL_CERT_FILE", certs_.ca}, {"HTTPS_PROXY", nowhere},
                            {"HTTP_PROXY", nowhere}})},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = runInProcess({"call", "list_orgs"}, c.env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("acme"));
  }
}

TEST_F(ProxyE2E, AProxyThatCannotBeReachedFailsTheRun) {
  std::string host = "https://" + name_ + ":" + portOf(platform_->Address());
  refusingPort refusing;
  RunResult r = runInProcess({"call", "list_orgs"}, env({{"HTTPS_PROXY", refusing.url()}}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: reaching " + host + ": "));
  // No request at the sandbox shows that the client does not fall back to a direct connection when
  // its proxy fails.
  EXPECT_THAT(platform_->Requests(), IsEmpty());
}

// wss:// through the tunnel, the platform verified by the test's CA.
TEST_F(ProxyE2E, ATerminalSessionTakesTheSameTunnel) {
  ASSERT_NO_FATAL_FAILURE(startProxy());
  std::string target = name_ + ":" + portOf(platform_->Address());
  RunResult r = runVesk({"shell", "web", "--", "echo", "through", "the", "tunnel"},
                        env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxyPort_)},
                             {"VESK_ORG", "acme"},
                             {"VESK_APP", "shop"}}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "through the tunnel\n");
  EXPECT_EQ(platform_->RequestsTo("/api/v1/shell").size(), 1u);
  // Status 101, Switching Protocols, shows that the WebSocket upgrade itself came through the
  // tunnel.
  EXPECT_EQ(platform_->RequestsTo("/api/v1/shell")[0].status, 101);
  EXPECT_THAT(readFile(log_), HasSubstr("CONNECT " + target + " HTTP/1.1"));
}

// Keeps the empty names() of the base, so the machine's name is not in the certificate; the
// "another name" case below relies on that.
class TlsE2E : public TransportE2E {};

TEST_F(TlsE2E, VerifiesThePlatformAgainstTheGivenAuthority) {
  // Checked first, because over plain http the run would succeed without verifying any
  // certificate.
  ASSERT_THAT(platform_->Address(), StartsWith("https://127.0.0.1:"));
  RunResult trusted =
      runVesk({"call", "list_orgs"}, platform_->Env({{"VESK_TOKEN", kToken}, {"SSL_CERT_FILE", certs_.ca}}));
  ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
  EXPECT_THAT(trusted.out, HasSubstr("acme"));
  EXPECT_EQ(platform_->LastRequest().target, "/api/v1/tools/list_orgs");
}

// wss://: the session's messages and the server's close status come through
// TLS, also when the server leaves without closing TLS itself.
TEST_F(TlsE2E, ATerminalSessionOverTLS) {
  Environment env = platform_->Env(
      {{"VESK_TOKEN", kToken}, {"SSL_CERT_FILE", certs_.ca}, {"VESK_ORG", "acme"}, {"VESK_APP", "shop"}});
  RunResult echo = runVesk({"shell", "web", "--", "cat"}, env, "over tls");
  ASSERT_EQ(echo.exitCode, 0) << echo.err;
  EXPECT_EQ(echo.out, "over tls");
  RunResult closed = runVesk({"shell", "web", "--", "close", "4001", "bye"}, env);
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.err, "Error: the session with " + platform_->Address() +
                            " ended: the server closed the connection with status 4001: bye\n");
  // 1000 is WebSocket's normal closure and ends the run with 0, while the 4001 above is reported
  // as an error with its reason.
  EXPECT_EQ(runVesk({"shell", "web", "--", "close", "1000"}, env).exitCode, 0);
}

TEST_F(TlsE2E, AnUntrustedOrMisnamedCertificateStopsTheRunWithAClearMessage) {
  struct Case {
    std::string name, host, caFile, reason;
  };
  std::string port = portOf(platform_->Address());
  std::string otherCA = dir_ + "/other/ca.pem";
  // A second call makes an unrelated authority. Its directory lies inside dir_, so TearDown
  // removes it too.
  ASSERT_TRUE(MakeTestCertificates(dir_ + "/other").has_value());
  for (const Case& c : std::vector<Case>{
           {"no authority given", "127.0.0.1", "",
            "tls: failed to verify the certificate of 127.0.0.1: unable to get local issuer certificate\n"},
           {"another authority", "127.0.0.1", otherCA,
            "tls: failed to verify the certificate of 127.0.0.1: unable to get local issuer certificate\n"},
           // The certificate names 127.0.0.1 and localhost only.
           {"another name", loopbackHostName(), certs_.ca,
            "tls: failed to verify the certificate of " + loopbackHostName() + ": hostname mismatch\n"},
       }) {
    SCOPED_TRACE(c.name);
    if (c.host.empty()) continue;
    // Each case reaches the same sandbox on the same port, so only the name and the authority can
    // make the verification fail.
    std::string host = "https://" + c.host + ":" + port;
    Environment env = platform_->Env({{"VESK_HOST", host}, {"VESK_TOKEN", kToken}});
    if (!c.caFile.empty()) env.Set("SSL_CERT_FILE", c.caFile);
    platform_->ClearRequests();
    RunResult r = runInProcess({"call", "list_orgs"}, env);
    EXPECT_EQ(r.exitCode, 1);
    // The start and the end of the message are matched separately, which leaves the text between
    // them free.
    EXPECT_THAT(r.err, StartsWith("Error: reaching " + host + ": "));
    EXPECT_THAT(r.err, ::testing::EndsWith(c.reason));
    EXPECT_THAT(platform_->Requests(), IsEmpty()) << "a request went out over an unverified connection";
  }
}

}  // namespace
}  // namespace vesk::e2e
