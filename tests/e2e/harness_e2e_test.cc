// The harness driving the real vesk binary: the examples other end-to-end
// tests start from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "harness.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;

TEST(CallE2E, SendsTheTokenFromTheEnvironment) {
  Sandbox platform;
  platform.Reply("list_apps", R"({"items":[]})");
  RunResult r = runVesk({"call", "list_apps"}, platform.Env({{"VESK_TOKEN", "t0"}}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(platform.LastRequest().target, "/api/v1/tools/list_apps");
  EXPECT_EQ(platform.LastRequest().authorization, "Bearer t0");
}

TEST(LoginE2E, SignsInThroughTheFakeBrowserAndUsesTheStoredSignIn) {
  Sandbox platform;
  std::string log = platform.Root() + "/browser.log";
  RunResult login = runVesk({"login"}, platform.Env({{"VESK_FAKE_BROWSER_LOG", log}}));
  ASSERT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(login.out, "Signed in to " + platform.Address() + " as dev@example.com.\nAccess: read and write\n");
  std::ifstream visited(log);
  std::stringstream pages;
  pages << visited.rdbuf();
  EXPECT_THAT(pages.str(), HasSubstr(platform.Address() + "/oauth/authorize?"));
  EXPECT_THAT(pages.str(), HasSubstr("http://127.0.0.1:"));
  EXPECT_TRUE(std::filesystem::exists(platform.ConfigDir() + "/credentials.json"));

  platform.ClearRequests();
  RunResult orgs = runVesk({"call", "list_orgs"}, platform.Env());
  ASSERT_EQ(orgs.exitCode, 0) << orgs.err;
  std::string bearer = platform.LastRequest().authorization;
  EXPECT_THAT(bearer, ::testing::StartsWith("Bearer sbx_at_"));
}

TEST(TlsE2E, VerifiesThePlatformAgainstTheGivenAuthority) {
  std::string dir = ::testing::TempDir() + "/vesk-tls-" + std::to_string(::getpid());
  auto certs = MakeTestCertificates(dir);
  ASSERT_TRUE(certs.has_value()) << certs.error().Text();
  sandbox::Options options;
  options.tlsCertFile = certs->cert;
  options.tlsKeyFile = certs->key;
  Sandbox platform(options);
  ASSERT_THAT(platform.Address(), ::testing::StartsWith("https://127.0.0.1:"));

  RunResult untrusted = runVesk({"call", "list_orgs"}, platform.Env({{"VESK_TOKEN", kToken}}));
  EXPECT_EQ(untrusted.exitCode, 1) << untrusted.out;
  EXPECT_THAT(untrusted.err, HasSubstr(platform.Address()));
  EXPECT_TRUE(platform.RequestsTo("list_orgs").empty()) << "the call went out over an unverified connection";

  RunResult trusted =
      runVesk({"call", "list_orgs"}, platform.Env({{"VESK_TOKEN", kToken}, {"SSL_CERT_FILE", certs->ca}}));
  ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
  EXPECT_THAT(trusted.out, HasSubstr("acme"));
  EXPECT_EQ(platform.LastRequest().target, "/api/v1/tools/list_orgs");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vesk::e2e
