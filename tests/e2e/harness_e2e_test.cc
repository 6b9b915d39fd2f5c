// The harness driving the real vesk binary: the examples other end-to-end
// tests start from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "pseudo_terminal.h"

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

// The pseudo-terminal harness itself: a terminal, typed lines, raw
// settings that a child changes, window sizes, and the exit code.
TEST(PtyHarness, TypesIntoATerminalAndSeesItsSettingsAndSize) {
  Environment env;
  env.Set("PATH", "/usr/bin:/bin");
  PtyOptions size;
  size.cols = 100;
  size.rows = 30;
  auto t = Pty::Start({"/bin/sh", "-c",
                       "test -t 0 && echo tty; stty size; read line; echo \"got $line\"; stty raw; "
                       "trap 'stty size' WINCH; echo ready; while :; do read -r x; [ \"$x\" = q ] && exit 3; done"},
                      env, size);
  std::string cooked = t->Settings();
  ASSERT_TRUE(t->Expect("tty")) << t->Output();
  ASSERT_TRUE(t->Expect("30 100")) << t->Output();
  t->Write("hello\r");
  ASSERT_TRUE(t->Expect("got hello")) << t->Output();
  ASSERT_TRUE(t->Expect("ready")) << t->Output();
  EXPECT_NE(t->Settings(), cooked);
  t->Resize(120, 40);
  // The shell runs a trap only between commands: a signal that comes after
  // "ready" but before its read blocks waits for the next line.
  if (!t->Expect("40 120", std::chrono::seconds(2))) {
    t->Write("\n");
    ASSERT_TRUE(t->Expect("40 120")) << t->Output();
  }
  t->Write("q\n");
  RunResult r = t->Wait();
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_FALSE(r.timedOut);
}

}  // namespace
}  // namespace vesk::e2e
