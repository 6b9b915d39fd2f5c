// What a person meets first: what an interrupt reports, groups and help
// that refuse stray words, suggestions, wide characters in tables, the
// notice while a retry waits, and the environment's own help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "harness.h"
#include "pseudo_terminal.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Environment withToken(const Sandbox& platform, std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("VESK_TOKEN", kToken);
  return platform.Env(std::move(extra));
}

// Waits until the sandbox has read a request for target.
bool waitForRequest(const Sandbox& platform, std::string_view target) {
  for (int i = 0; i < 3000 && platform.RequestsTo(target).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !platform.RequestsTo(target).empty();
}

TEST(InterruptE2E, SaysWhetherTheChangeMayHaveBeenMade) {
  struct Case {
    std::string name;
    std::string delayed;  // the request the interrupt comes during
    std::vector<std::string> args;
    std::string err;
    bool deleteSent;
  };
  for (const Case& c : std::vector<Case>{
           // The name is still being looked up: the delete was never sent.
           {"before the request", "list_apps", {"apps", "delete", "api", "--org", "acme", "--yes"},
            "Cancelled; nothing was changed.\n", false},
           {"after the request", "delete_app", {"apps", "delete", "api", "--org", "acme", "--yes"},
            "Interrupted after the request was sent; the change may have been made: check with vesk apps get api "
            "--org acme\n",
            true},
           // A tool without a get of its own points to the group's list.
           {"a change without a get", "create_track",
            {"tracks", "create", "--org", "acme", "--app", "shop", "--name", "p", "--branch", "p"},
            "Interrupted after the request was sent; the change may have been made: check with vesk tracks list "
            "--org acme --app shop\n",
            false},
           // Reading changes nothing, whenever the interrupt comes.
           {"a read", "list_orgs", {"orgs", "list"}, "Cancelled; nothing was changed.\n", false},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    platform.Delay(c.delayed, std::chrono::seconds(30));
    RunOptions options;
    options.timeout = std::chrono::seconds(25);
    auto p = startVesk(c.args, withToken(platform), "", options);
    ASSERT_TRUE(waitForRequest(platform, c.delayed));
    p->Signal(SIGINT);
    RunResult r = p->Wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(platform.RequestsTo("delete_app").size(), c.deleteSent ? 1u : 0u);
  }
}

TEST(InterruptE2E, CtrlCEndsAConfirmationQuestionAtOnce) {
  struct Case {
    std::string name;
    std::string keys;
  };
  for (const Case& c : {Case{"Ctrl-C", "\x03"}, Case{"declined", "n\r"}}) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    auto t = Pty::Start({VeskBinary(), "apps", "delete", "api", "--org", "acme"}, withToken(platform));
    ASSERT_TRUE(t->Expect("This cannot be undone. Continue? [y/N] ")) << t->Output();
    // Nothing but the key: no Enter follows the interrupt.
    t->Write(c.keys);
    RunResult r = t->Wait();
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(t->Rest(), HasSubstr("Cancelled; nothing was changed.\r\n"));
    EXPECT_TRUE(platform.RequestsTo("delete_app").empty());
  }
}

TEST(RetryNoticeE2E, ShownOnATerminalInTheHumanFormOnly) {
  {
    Sandbox platform;
    platform.FailWith("list_orgs", 429, 1, "1");
    auto t = Pty::Start({VeskBinary(), "orgs", "list"}, withToken(platform));
    EXPECT_TRUE(t->Expect("The platform is busy; trying again in 1 s (Ctrl-C to stop)\r\n")) << t->Output();
    RunResult r = t->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(t->Rest(), HasSubstr("acme"));
  }
  {
    Sandbox platform;
    platform.FailWith("list_orgs", 429, 1, "1");
    auto t = Pty::Start({VeskBinary(), "orgs", "list", "-o", "json"}, withToken(platform));
    RunResult r = t->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("trying again")));
  }
  Sandbox platform;
  platform.FailWith("list_orgs", 503, 1);
  RunResult piped = runVesk({"orgs", "list"}, withToken(platform));
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace vesk::e2e
