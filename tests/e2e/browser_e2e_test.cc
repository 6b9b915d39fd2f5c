// The sign-in with a real browser: Debian's chromium, headless, is the
// VESK_BROWSER of vesk login. It follows the platform's redirect to the
// loopback receiver like a person's browser does, and what it shows at the
// end is the page that vesk served. The other sign-in tests keep the
// scripted browser, which is faster and needs no browser installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// A browser for one test: a script that runs chromium headless in a fresh
// profile and leaves the page it ends on (its DOM) in page.html.
class Browser {
 public:
  explicit Browser(const Sandbox& platform) : dir_(platform.Root() + "/browser") {
    std::filesystem::create_directories(dir_);
    script_ = dir_ + "/open";
    // Chromium's own sandbox needs user namespaces that root in a container
    // does not get; only then is it switched off.
    writeFile(script_,
              "#!/bin/sh\n"
              "nosandbox=\n"
              "[ \"$(id -u)\" = 0 ] && nosandbox=--no-sandbox\n"
              "'" + chromium() + "' --headless --disable-gpu $nosandbox --disable-quic --no-first-run \\\n"
              "  --disable-background-networking --disable-component-update --disable-sync \\\n"
              "  --user-data-dir='" + dir_ + "/profile' --dump-dom \"$1\" >'" + dir_ + "/page.tmp' 2>'" + dir_ +
              "/chromium.log'\n"
              "mv '" + dir_ + "/page.tmp' '" + dir_ + "/page.html'\n");
    ::chmod(script_.c_str(), 0755);
  }
  const std::string& Script() const { return script_; }

  // The page once the browser has finished, or "" when it did not within a minute.
  std::string Page() const {
    const std::string path = dir_ + "/page.html";
    for (int i = 0; i < 600 && !std::filesystem::exists(path); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return readFile(path);
  }
  std::string Log() const { return readFile(dir_ + "/chromium.log"); }

 private:
  std::string dir_, script_;
};

class BrowserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chromium().empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  }
};

TEST_F(BrowserE2E, SignInCompletesAndThePageNamesNoSecret) {
  Sandbox platform;
  Browser browser(platform);
  // The variable may hold arguments: here the shell that runs the script.
  RunResult r = runVesk({"login"}, platform.Env({{"VESK_BROWSER", "/bin/sh \"" + browser.Script() + "\""}}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("Signed in"));

  const std::string page = browser.Page();
  ASSERT_THAT(page, HasSubstr("Signed in to Vesk. You can close this tab and go back to the terminal."))
      << browser.Log();
  auto exchanges = platform.TokenRequests("authorization_code");
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string credentials = platform.ConfigDir() + "/credentials.json";
  for (const std::string& secret :
       {exchanges[0].FormValue("code"), exchanges[0].FormValue("code_verifier"),
        storedField(credentials, platform.Address(), "access_token"),
        storedField(credentials, platform.Address(), "refresh_token")}) {
    ASSERT_FALSE(secret.empty());
    EXPECT_THAT(page, Not(HasSubstr(secret)));
  }
}

TEST_F(BrowserE2E, ARefusedSignInShowsItsErrorPage) {
  Sandbox platform;
  Browser browser(platform);
  sandbox::AuthorizeScript refuse;
  refuse.error = "access_denied";
  refuse.errorDescription = "The user said no";
  platform.ScriptAuthorize(refuse);
  RunResult r = runVesk({"login"}, platform.Env({{"VESK_BROWSER", browser.Script()}}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: signing in: access_denied: The user said no\n"));
  EXPECT_THAT(browser.Page(),
              HasSubstr("Signing in failed: access_denied: The user said no. You can close this tab."))
      << browser.Log();
  EXPECT_FALSE(std::filesystem::exists(platform.ConfigDir() + "/credentials.json"));
}

TEST_F(BrowserE2E, AForeignCallbackIsTurnedAwayAndTheLoginKeepsWaiting) {
  Sandbox platform;
  Browser browser(platform);
  sandbox::AuthorizeScript forged;
  forged.state = "not-the-state";
  platform.ScriptAuthorize(forged);
  auto login = startVesk({"login"}, platform.Env({{"VESK_BROWSER", browser.Script()}}));
  EXPECT_THAT(browser.Page(),
              HasSubstr("This sign-in link does not belong to the running vesk login. Start it again."))
      << browser.Log();
  // Still waiting for its own callback: only the interrupt ends it.
  login->Signal(SIGINT);
  RunResult r = login->Wait();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Cancelled; nothing was changed."));
  EXPECT_TRUE(platform.TokenRequests("authorization_code").empty());
}

}  // namespace
}  // namespace vesk::e2e
