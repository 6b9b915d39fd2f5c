// Hard stops: vesk killed with SIGKILL at a random moment of every command
// that writes a file (a sign-in, "use", a catalog save with its index, a
// token refresh). Afterwards every file is absent or whole and valid, the
// next run works (a lock left behind is taken over after its first
// moments), and no temporary file outlives that next run. VESK_KILL_RUNS
// sets the kills per command (5 here; scripts/kill.sh runs 100), and
// VESK_KILL_SEED repeats a sequence of moments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <functional>

#include "harness.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

int killRuns() {
  const char* n = std::getenv("VESK_KILL_RUNS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 5;
}

std::mt19937& random() {
  static std::mt19937 gen = [] {
    const char* s = std::getenv("VESK_KILL_SEED");
    unsigned seed = s != nullptr ? unsigned(std::strtoul(s, nullptr, 10)) : std::random_device{}();
    std::fprintf(stderr, "VESK_KILL_SEED=%u\n", seed);
    return std::mt19937(seed);
  }();
  return gen;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isTemp(const std::string& name) { return name.size() > 22 && name[0] == '.' && name.find(".tmp-") != std::string::npos; }

// What a kill may leave: whole, valid files, a lock, temporary files.
void expectWholeFiles(const std::string& dir) {
  for (const std::string& name : namesIn(dir)) {
    if (isTemp(name) || endsWith(name, ".lock") || endsWith(name, ".idx")) continue;
    SCOPED_TRACE(dir + "/" + name);
    auto doc = json::Parse(readFile(dir + "/" + name));
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    EXPECT_TRUE(doc->IsObject());
  }
}

void expectNoTemporaryFiles(const std::string& dir) {
  for (const std::string& name : namesIn(dir)) EXPECT_FALSE(isTemp(name)) << dir << "/" << name;
}

// How long a whole run of args takes, to aim the kills inside it.
microseconds timeOf(const std::vector<std::string>& args, const Environment& env) {
  auto start = Clock::now();
  RunResult r = runVesk(args, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::chrono::duration_cast<microseconds>(Clock::now() - start);
}

// Starts args and kills it after a random part of span (or a little after
// it: a run that ended first is no harm).
RunResult killedDuring(const std::vector<std::string>& args, const Environment& env, microseconds span) {
  std::uniform_int_distribution<long> at(0, long(span.count() * 5 / 4));
  auto p = startVesk(args, env);
  std::this_thread::sleep_for(microseconds(at(random())));
  p->Signal(SIGKILL);
  return p->Wait();
}

struct Scenario {
  std::string name;
  std::vector<std::string> args;
  // Made before each kill (a due token, an empty cache).
  std::function<void(Sandbox&)> before;
  // The next run (and what may come of it).
  std::function<void(Sandbox&)> next;
};

void runScenario(const Scenario& s, Sandbox& platform, const Environment& env) {
  if (s.before) s.before(platform);
  const microseconds span = timeOf(s.args, env);
  for (int i = 0; i < killRuns(); ++i) {
    SCOPED_TRACE(s.name + " #" + std::to_string(i));
    if (s.before) s.before(platform);
    killedDuring(s.args, env, span);
    ASSERT_NO_FATAL_FAILURE(expectWholeFiles(platform.ConfigDir()));
    ASSERT_NO_FATAL_FAILURE(expectWholeFiles(platform.CacheDir()));
    ASSERT_NO_FATAL_FAILURE(s.next(platform));
    expectNoTemporaryFiles(platform.ConfigDir());
    expectNoTemporaryFiles(platform.CacheDir());
    // A lock left by the kill stays until a run needs the lock (and takes
    // it over); it holds nothing.
  }
}

void works(const std::vector<std::string>& args, const Environment& env) {
  RunResult r = runVesk(args, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(KillE2E, SignIn) {
  Sandbox platform;
  Environment env = platform.Env();
  runScenario({"login", {"login"}, nullptr,
               [&](Sandbox& p) {
                 works({"login"}, env);
                 EXPECT_THAT(storedField(p.ConfigDir() + "/credentials.json", p.Address(), "access_token"),
                             ::testing::StartsWith("sbx_at_"));
               }},
              platform, env);
}

TEST(KillE2E, UseAndACatalogSaveWithItsIndex) {
  Sandbox platform;
  Environment env = platform.Env({{"VESK_TOKEN", kToken}});
  auto emptyCache = [](Sandbox& p) {
    for (const std::string& name : namesIn(p.CacheDir())) std::remove((p.CacheDir() + "/" + name).c_str());
  };
  runScenario({"use", {"orgs", "use", "acme"}, nullptr,
               [&](Sandbox& p) {
                 works({"orgs", "use", "acme"}, env);
                 EXPECT_THAT(readFile(p.ConfigDir() + "/context.json"), ::testing::HasSubstr("acme"));
               }},
              platform, env);
  runScenario({"catalog", {"call", "list_orgs"}, emptyCache,
               [&](Sandbox& p) {
                 works({"call", "list_orgs"}, env);
                 // The catalog, and its index unless the kill came between
                 // the two (the index then comes once the file has settled).
                 EXPECT_THAT(namesIn(p.CacheDir()).size(), ::testing::AnyOf(1u, 2u));
               }},
              platform, env);
}

// A kill after the platform rotated the refresh token but before the new
// one was saved loses the sign-in: the next run says so (exit 3), and a
// sign-in mends it. Every other moment leaves a sign-in that works.
TEST(KillE2E, TokenRefresh) {
  Sandbox platform;
  Environment env = platform.Env();
  int lost = 0;
  auto due = [&](Sandbox& p) {
    p.SetTokenTTL(std::chrono::seconds(0));
    works({"login"}, env);
    p.SetTokenTTL(std::chrono::seconds(3600));
  };
  runScenario({"refresh", {"call", "list_orgs"}, due,
               [&](Sandbox& p) {
                 RunResult r = runVesk({"call", "list_orgs"}, env);
                 if (r.exitCode == 3) {
                   lost++;
                   EXPECT_EQ(r.err, "Error: your sign-in to " + p.Address() +
                                        " expired or was disconnected. Run vesk login.\n");
                   works({"login"}, env);
                   return;
                 }
                 ASSERT_EQ(r.exitCode, 0) << r.err;
               }},
              platform, env);
  std::fprintf(stderr, "sign-ins lost to a kill between the refresh and its save: %d of %d\n", lost, killRuns());
}

}  // namespace
}  // namespace vesk::e2e
