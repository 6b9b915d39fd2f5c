// Many vesk processes sharing one sign-in: the credentials lock between
// them, and a lock left behind by a process that was killed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "harness.h"
#include "support.h"
#include "inprocess.h"

namespace vesk::e2e {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// Signs in with an access token that is due at once; later tokens live an hour.
void signInDue(Sandbox& platform) {
  platform.SetTokenTTL(std::chrono::seconds(0));
  RunResult r = runVesk({"login"}, platform.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  platform.SetTokenTTL(std::chrono::seconds(3600));
}

TEST(ConcurrencyE2E, ThirtyTwoRunsRefreshAnExpiredTokenOnce) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  std::string path = platform.ConfigDir() + "/credentials.json";
  std::string oldAccess = storedField(path, platform.Address(), "access_token");
  std::string oldRefresh = storedField(path, platform.Address(), "refresh_token");
  platform.ClearRequests();

  constexpr int kRuns = 32;
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(startVesk({"call", "list_orgs"}, platform.Env()));
  for (int i = 0; i < kRuns; ++i) {
    RunResult r = runs[i]->Wait();
    EXPECT_EQ(r.exitCode, 0) << "run " << i << ": " << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("acme")) << "run " << i;
  }

  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  auto parsed = json::Parse(readFile(path));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  std::string newAccess = storedField(path, platform.Address(), "access_token");
  std::string newRefresh = storedField(path, platform.Address(), "refresh_token");
  EXPECT_THAT(newAccess, StartsWith("sbx_at_"));
  EXPECT_NE(newAccess, oldAccess);
  EXPECT_THAT(newRefresh, StartsWith("sbx_rt_"));
  EXPECT_NE(newRefresh, oldRefresh);

  // Every call went out with the one new token.
  auto calls = platform.RequestsTo("list_orgs");
  ASSERT_EQ(calls.size(), size_t(kRuns));
  std::set<std::string> bearers;
  for (const auto& c : calls) bearers.insert(c.authorization);
  EXPECT_EQ(bearers, std::set<std::string>{"Bearer " + newAccess});
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});
}

// Writers of the sign-in and of the context beside each other, with access
// tokens that live a second so that refreshes keep coming: every writer
// sweeps the directory of abandoned temporary files, and none may take
// another's live one. VESK_STRESS_ROUNDS sets how many rounds of 64.
TEST(ConcurrencyE2E, WritersSideBySideLoseNoSignInAndNoUpdate) {
  Sandbox platform;
  platform.SetTokenTTL(std::chrono::seconds(1));
  RunResult login = runVesk({"login"}, platform.Env());
  ASSERT_EQ(login.exitCode, 0) << login.err;
  const char* env = std::getenv("VESK_STRESS_ROUNDS");
  const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 10;
  constexpr int kPairs = 32;
  int failures = 0;
  for (int round = 0; round < rounds && failures < 5; ++round) {
    std::vector<std::unique_ptr<Process>> runs;
    for (int i = 0; i < kPairs; ++i) {
      runs.push_back(startVesk({"orgs", "use", i % 2 == 0 ? "acme" : "globex"}, platform.Env()));
      runs.push_back(startVesk({"auth", "token"}, platform.Env()));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      RunResult r = runs[i]->Wait();
      if (r.exitCode != 0) ++failures;
      EXPECT_EQ(r.exitCode, 0) << "round " << round << ", run " << i << ": " << r.err;
      if (i % 2 == 1) EXPECT_THAT(r.out, StartsWith("sbx_at_")) << "round " << round << ", run " << i;
    }
  }
  // The sign-in is still whole and works.
  RunResult after = runVesk({"call", "list_orgs"}, platform.Env());
  EXPECT_EQ(after.exitCode, 0) << after.err;
  std::set<std::string> names = namesIn(platform.ConfigDir());
  for (const std::string& n : names) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n << " left behind";
  EXPECT_TRUE(names.count("credentials.json")) << "the sign-in is gone";
}

// Tokens that live less than twice the early-refresh minute: one refresh
// serves the runs that follow it, rather than each run refreshing.
TEST(ConcurrencyE2E, AShortLivedTokenIsRefreshedOnceForTheRunsAfterIt) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  platform.SetTokenTTL(std::chrono::seconds(30));
  platform.ClearRequests();
  for (int i = 0; i < 16; ++i) {
    RunResult r = runVesk({"call", "list_orgs"}, platform.Env());
    ASSERT_EQ(r.exitCode, 0) << "run " << i << ": " << r.err;
  }
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  EXPECT_EQ(platform.RequestsTo("list_orgs").size(), 16u);
}

TEST(ConcurrencyE2E, ALockLeftByAKilledRunIsTakenOverAtOnce) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  std::string lock = platform.ConfigDir() + "/credentials.json.lock";
  writeFile(lock, "");
  ASSERT_TRUE(touch(lock, std::chrono::seconds(-60)));
  platform.ClearRequests();

  // The run goes on at once: were it to wait for the lock, it would give up
  // with the lock message after the whole wait instead of succeeding.
  RunResult r = runVesk({"call", "list_orgs"}, platform.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});
}

TEST(ConcurrencyE2E, ASlowRefreshKeepsItsLockFromBeingTakenAsStale) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  platform.Delay("/oauth/token", std::chrono::milliseconds(1000));
  platform.ClearRequests();
  // A lock counts as stale after 300 ms here, well within the slow refresh;
  // the holder renews it meanwhile.
  InProcessSettings quick;
  quick.lock = store::LockSettings{};
  quick.lock->wait = std::chrono::seconds(10);
  quick.lock->retry = std::chrono::milliseconds(10);
  quick.lock->stale = std::chrono::milliseconds(300);
  quick.lock->heartbeat = std::chrono::milliseconds(50);

  RunResult first;
  std::thread holder([&] { first = runInProcess({"call", "list_orgs"}, platform.Env(), "", quick); });
  for (int i = 0; i < 2000 && platform.TokenRequests("refresh_token").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RunResult second = runInProcess({"call", "list_orgs"}, platform.Env(), "", quick);
  holder.join();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  auto calls = platform.RequestsTo("list_orgs");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization, calls[1].authorization);
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});
}

TEST(ConcurrencyE2E, ALiveLockIsWaitedOnAndLeftInPlace) {
  Sandbox platform;
  ASSERT_NO_FATAL_FAILURE(signInDue(platform));
  std::string path = platform.ConfigDir() + "/credentials.json";
  std::string before = readFile(path);
  std::string lock = path + ".lock";
  writeFile(lock, "");
  platform.ClearRequests();

  InProcessSettings quick;
  quick.lock = store::LockSettings{};
  quick.lock->wait = std::chrono::milliseconds(200);
  quick.lock->retry = std::chrono::milliseconds(10);
  RunResult r = runInProcess({"call", "list_orgs"}, platform.Env(), "", quick);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: another vesk command holds " + lock + "; remove it if none is running\n");
  EXPECT_THAT(platform.TokenRequests("refresh_token"), IsEmpty());
  EXPECT_THAT(platform.RequestsTo("list_orgs"), IsEmpty());
  EXPECT_EQ(readFile(path), before);
  EXPECT_NE(modeOf(lock), -1) << "the other process's lock was removed";
}

}  // namespace
}  // namespace vesk::e2e
