// Hostile surroundings, end to end: closed or full standard streams, a
// refresh whose save cannot be made, a hang-up in the middle of a refresh, and
// many runs changing the context file at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>
#include <thread>

#include "harness.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs vesk through a shell that first runs prelude (redirections, limits).
std::unique_ptr<Process> startShaped(const std::string& prelude, const std::vector<std::string>& args,
                                     const Environment& env, RunOptions options = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", prelude + "; exec \"$@\"", "sh"};
  for (auto& a : VeskArgv(args)) argv.push_back(std::move(a));
  return Process::Start(argv, ForVesk(env), "", options);
}

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void signInDue(Sandbox& platform) {
  platform.SetTokenTTL(std::chrono::seconds(0));  // the stored token is due at once
  RunResult r = runVesk({"login"}, platform.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  platform.SetTokenTTL(std::chrono::seconds(3600));
}

// With standard input closed, "--input -" must not read one of vesk's own
// descriptors (and wait on it for ever): it reads nothing.
TEST(HostileE2E, ClosedStandardInputReadsAsEmpty) {
  Sandbox platform;
  RunOptions quick;
  quick.timeout = std::chrono::seconds(20);
  RunResult r = startShaped("exec <&-", {"call", "list_orgs", "-"}, platform.Env({{"VESK_TOKEN", kToken}}), quick)->Wait();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Error: the input must be a JSON object, such as '{\"org\": \"shop\"}'\nRun with --help for usage.\n");
  EXPECT_THAT(platform.RequestsTo("list_orgs"), IsEmpty());

}

// Closed standard output and error: the work is done, and the output that
// could not be written makes it no success, as with ls.
TEST(HostileE2E, OutputToAClosedStandardOutputIsNoSuccess) {
  Sandbox platform;
  RunResult closed = startShaped("exec >&- 2>&-", {"orgs", "use", "acme"}, platform.Env())->Wait();
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_THAT(readFile(platform.ConfigDir() + "/context.json"), HasSubstr("acme"));
  RunResult token = startShaped("exec >&-", {"auth", "token"}, platform.Env({{"VESK_TOKEN", kToken}}))->Wait();
  EXPECT_EQ(token.exitCode, 1);
  EXPECT_EQ(token.err, "Error: writing the output: bad file descriptor\n");
}

// Output that cannot be written is no success; a reader that closed its
// pipe early is no failure.
TEST(HostileE2E, AFailedWriteOfTheOutputIsReported) {
  Sandbox platform;
  Environment env = platform.Env({{"VESK_TOKEN", kToken}});
  for (std::vector<std::string> args : {std::vector<std::string>{"orgs", "list"}, {"call", "list_orgs"},
                                        {"orgs", "list", "-q"}, {"auth", "token"}, {"version"}}) {
    SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
    RunResult r = startShaped("exec >/dev/full", args, env)->Wait();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: writing the output: no space left on device\n");
  }
  std::vector<std::string> pipeline = {"/bin/sh", "-c", "\"$@\" call list_orgs | head -c1", "sh"};
  for (auto& a : VeskArgv({})) pipeline.push_back(std::move(a));
  RunResult piped = runProgram(pipeline, ForVesk(env));
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err, "");
}

// The platform rotates the refresh token once it answers, so the save of
// a refresh is made ready before the token request: a save that cannot be
// made fails the run with nothing sent, and the sign-in still works.
TEST(HostileE2E, ARefreshThatCannotBeSavedIsNotSent) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  const std::string path = platform.ConfigDir() + "/credentials.json";
  const std::string before = readFile(path);
  platform.ClearRequests();
  // No file may grow past 0 bytes: the lock file (empty) is made, the new
  // credentials are not.
  RunResult r = startShaped("trap '' XFSZ; ulimit -f 0", {"call", "list_orgs"}, platform.Env())->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: write " + platform.ConfigDir() + "/.credentials.json.tmp-"));
  EXPECT_THAT(r.err, EndsWith(": file too large\n"));
  EXPECT_THAT(platform.TokenRequests("refresh_token"), IsEmpty());
  EXPECT_THAT(platform.RequestsTo("list_orgs"), IsEmpty());
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});

  RunResult next = runVesk({"call", "list_orgs"}, platform.Env());
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  EXPECT_NE(readFile(path), before);
}

// What fails once the platform has answered (here the rename, onto a
// directory put in the file's place meanwhile) loses the rotated sign-in,
// and the run says so at once.
TEST(HostileE2E, ARefreshWhoseSaveFailsAfterTheAnswerSaysTheSignInIsLost) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  const std::string path = platform.ConfigDir() + "/credentials.json";
  platform.ClearRequests();
  platform.Delay("/oauth/token", std::chrono::milliseconds(1500));
  auto p = startVesk({"call", "list_orgs"}, platform.Env());
  ASSERT_TRUE(eventually([&] { return !platform.TokenRequests("refresh_token").empty(); }));
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  RunResult r = p->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: the new sign-in could not be saved: rename " + platform.ConfigDir() +
                                "/.credentials.json.tmp-"));
  EXPECT_THAT(r.err, EndsWith(" " + path + ": is a directory; run vesk login again\n"));
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});
}

// A file size limit (ulimit -f) makes a write fail, which is reported;
// the signal that would kill vesk with its temporary file left is ignored.
TEST(HostileE2E, AFileSizeLimitIsReportedAndLeavesNothing) {
  Sandbox platform;
  RunResult r = startShaped("ulimit -f 0", {"orgs", "use", "acme"}, platform.Env())->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: write "));
  EXPECT_THAT(r.err, HasSubstr(": file too large\n"));
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{});
}

// A closed terminal in the middle of a refresh ends the run as Ctrl-C
// does: the lock is given back, so the next run need not wait for it.
TEST(HostileE2E, AHangUpDuringARefreshLeavesNoLock) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  const std::string path = platform.ConfigDir() + "/credentials.json";
  const std::string before = readFile(path);
  platform.ClearRequests();
  platform.Hang("/oauth/token");
  auto p = startVesk({"call", "list_orgs"}, platform.Env());
  ASSERT_TRUE(eventually([&] { return !platform.TokenRequests("refresh_token").empty(); }));
  p->Signal(SIGHUP);
  RunResult r = p->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cancelled; nothing was changed.\n");
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});

  RunResult next = runVesk({"call", "list_orgs"}, platform.Env());
  EXPECT_EQ(next.exitCode, 0) << next.err;
}

// Runs that remember an organisation for different addresses at once on
// one configuration directory each keep their entry. The addresses are
// names under .localhost, which all reach the one sandbox.
TEST(HostileE2E, ConcurrentUsesOfDifferentAddressesKeepEveryEntry) {
  Sandbox platform;
  constexpr int kRuns = 64;
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string host = "http://h" + std::to_string(i) + ".localhost:" + std::to_string(platform.Port());
    runs.push_back(startVesk({"orgs", "use", "org" + std::to_string(i)}, platform.Env({{"VESK_HOST", host}})));
  }
  for (int i = 0; i < kRuns; ++i) {
    RunResult r = runs[i]->Wait();
    EXPECT_EQ(r.exitCode, 0) << "run " << i << ": " << r.err;
  }
  auto doc = json::Parse(readFile(platform.ConfigDir() + "/context.json"));
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  const json::Value* hosts = doc->Field("hosts");
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ(hosts->members.size(), size_t(kRuns));
  const json::Value* one = hosts->Field("http://h17.localhost:" + std::to_string(platform.Port()));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Field("org")->text, "org17");
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"context.json"});
}

}  // namespace
}  // namespace vesk::e2e
