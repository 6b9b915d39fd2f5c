// Faults of the platform and the network, end to end: what is retried and
// what is not, a catalog that cannot be had, the catalog cache, and the
// debug trace. Runs that would wait use the in-process runner with a short
// back-off base and fetch limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <regex>
#include <thread>

#include "harness.h"
#include "support.h"
#include "inprocess.h"

namespace vesk::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Adds the token to the extra variables, so the run needs no sign-in. extra is taken by value and
// can be extended freely; a test that wants another token calls platform.Env itself.
Environment withToken(const Sandbox& platform, std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("VESK_TOKEN", kToken);
  return platform.Env(std::move(extra));
}

// Counts matches that do not overlap, as the search goes on after each one: "a\nb\n" holds two
// newlines. part must not be empty, or the search would stay at the same place for ever.
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// An idempotent tool (get_app) and one that is not (create_track), both
// reached by name so that the only calls to them are the ones counted.
const std::vector<std::string> kGetApp = {"apps", "get", "shop", "--org", "acme"};
// The track is preview because shop already has a main, which would be refused as taken even
// without a fault.
const std::vector<std::string> kCreateTrack = {"tracks", "create", "--org", "acme", "--app", "shop",
                                               "--name", "preview", "--branch", "preview"};

// requests counts the first try as well as the retries, so a fault that strikes twice and is then
// overcome gives 3.
struct FaultCase {
  std::string name;
  std::string tool;  // the tool that meets the fault
  std::function<void(Sandbox&)> fault;
  size_t requests;  // requests that reach the tool
  // Also decides which output runFaultCases expects: a result alone for 0, an error alone for
  // anything else.
  int exitCode;
};

// Each case runs in a fresh Sandbox, so neither a fault left over nor a track already created
// reaches the next one.
void runFaultCases(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    c.fault(platform);
    // Any tool other than get_app runs kCreateTrack, so a case for a third tool needs a command
    // chosen here.
    RunResult r = runInProcess(c.tool == "get_app" ? kGetApp : kCreateTrack, withToken(platform));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(platform.RequestsTo(c.tool).size(), c.requests);
    if (c.exitCode == 0) {
      // A fault that was overcome leaves no trace: retries are not mentioned on standard error
      // unless debugging is on.
      EXPECT_EQ(r.err, "");
      EXPECT_THAT(r.out, Not(IsEmpty()));
    } else {
      EXPECT_THAT(r.err, StartsWith("Error: "));
      EXPECT_EQ(r.out, "");
    }
  }
}

// After 429 and 503 even create_track is sent again. The number given to FailWith is how often it
// fails, so three failures and the success after them make 4 requests.
TEST(FaultsE2E, ThrottlingAndOutagesAreRetriedForEveryTool) {
  runFaultCases({
      {"429 with Retry-After 0", "create_track", [](Sandbox& p) { p.FailWith("create_track", 429, 2, "0"); }, 3, 0},
      // A date is not read; the back-off decides.
      {"429 with a date in Retry-After", "create_track",
       [](Sandbox& p) { p.FailWith("create_track", 429, 1, "Wed, 21 Oct 2015 07:28:00 GMT"); }, 2, 0},
      {"503 for an idempotent tool", "get_app", [](Sandbox& p) { p.FailWith("get_app", 503, 3); }, 4, 0},
      {"503 for a tool that changes things", "create_track", [](Sandbox& p) { p.FailWith("create_track", 503, 2); },
       3, 0},
  });
}

TEST(FaultsE2E, ATooManyRequestsWithRetryAfterZeroNeedsNoShortBackoff) {
  // The binary's own one-second back-off base plays no part: the platform
  // said to retry at once.
  Sandbox platform;
  platform.FailWith("get_app", 429, 1, "0");
  // Uses the real binary, since the in-process runner shortens the back-off and would hide a wait
  // that should not happen.
  RunResult r = runVesk(kGetApp, withToken(platform));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(platform.RequestsTo("get_app").size(), 2u);
  // The log keeps the status each request was answered with, so this checks the order too: refused
  // first, then served.
  EXPECT_EQ(platform.RequestsTo("get_app")[0].status, 429);
  EXPECT_EQ(platform.RequestsTo("get_app")[1].status, 200);
}

// After a 500, a 502 or a cut connection the client cannot know whether the tool ran. Reading
// twice does no harm, but a repeated create_track might act twice, so it gets one request and the
// run fails.
TEST(FaultsE2E, ServerErrorsAndCutConnectionsAreRetriedOnlyForIdempotentTools) {
  runFaultCases({
      {"500, idempotent", "get_app", [](Sandbox& p) { p.FailWith("get_app", 500); }, 2, 0},
      {"500, not idempotent", "create_track", [](Sandbox& p) { p.FailWith("create_track", 500); }, 1, 1},
      {"502, idempotent", "get_app", [](Sandbox& p) { p.FailWith("get_app", 502); }, 2, 0},
      {"502, not idempotent", "create_track", [](Sandbox& p) { p.FailWith("create_track", 502); }, 1, 1},
      {"dropped after the request was read, idempotent", "get_app", [](Sandbox& p) { p.DropAfterRead("get_app"); },
       2, 0},
      {"dropped before the request was read, idempotent", "get_app",
       [](Sandbox& p) { p.DropBeforeRead("get_app", 2); }, 3, 0},
      {"dropped after the request was read, not idempotent", "create_track",
       [](Sandbox& p) { p.DropAfterRead("create_track"); }, 1, 1},
  });
}

TEST(FaultsE2E, TheFailureOfACallThatIsNotRepeatedNamesItsCause) {
  Sandbox platform;
  platform.DropAfterRead("create_track");
  RunResult cut = runInProcess(kCreateTrack, withToken(platform));
  EXPECT_EQ(cut.exitCode, 1);
  // Only the start is fixed, because the cause after it is the text of the network error. The
  // checks below then hold the message to a single line.
  EXPECT_THAT(cut.err, StartsWith("Error: reaching " + platform.Address() + ": "));
  EXPECT_THAT(cut.err, EndsWith("\n"));
  EXPECT_EQ(countOf(cut.err, "\n"), 1) << cut.err;

  // The dropped connection was used up by the first run, so this one meets only the 500.
  platform.FailWith("create_track", 500);
  RunResult failed = runInProcess(kCreateTrack, withToken(platform));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, StartsWith("Error: "));
  EXPECT_EQ(countOf(failed.err, "\n"), 1) << failed.err;
}

TEST(FaultsE2E, AnAnswerOverTheLimitIsRefused) {
  Sandbox platform;
  // 64 << 20 is 67,108,864 bytes of padding, which is the whole limit already; the ten bytes of
  // JSON around it push the answer over.
  platform.Reply("create_track", 200, R"({"pad":")" + std::string(64 << 20, 'x') + R"("})");
  RunResult r = runInProcess(kCreateTrack, withToken(platform));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: reading the answer of " + platform.Address() + ": the answer is larger than 64 MiB\n");
  EXPECT_EQ(r.out, "");
  // The tool has been called by the time the answer proves too large, so the request is not sent
  // again.
  EXPECT_EQ(platform.RequestsTo("create_track").size(), 1u);
}

TEST(FaultsE2E, AnInterruptEndsARetryWaitOrARequestInFlight) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> fault;
  };
  for (const Case& c : std::vector<Case>{
           // Without the interrupt these would go on for the five-minute budget.
           {"waiting to retry", [](Sandbox& p) { p.FailWith("list_orgs", 503, 0); }},
           {"waiting for an answer", [](Sandbox& p) { p.Hang("list_orgs", 0); }},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    c.fault(platform);
    // Far below the five-minute budget, so a run that misses the interrupt shows up as timed out
    // instead of holding up the tests.
    RunOptions options;
    options.timeout = std::chrono::seconds(20);
    // A process of its own is needed here, because the signal must reach the command and not the
    // test.
    auto p = startVesk({"call", "list_orgs"}, withToken(platform), "", options);
    // Waits up to 2000 times 5 ms, ten seconds, for the request to arrive. An interrupt sent
    // sooner would hit the start of the program rather than the wait under test.
    for (int i = 0; i < 2000 && platform.RequestsTo("list_orgs").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(platform.RequestsTo("list_orgs").empty());
    p->Signal(SIGINT);
    RunResult r = p->Wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cancelled; nothing was changed.\n");
    EXPECT_EQ(r.out, "");
  }
}

// A refused connection means that the request never reached a server, so repeating it is harmless
// even for create_track.
TEST(FaultsE2E, ARefusedConnectionIsTriedFourTimesForAnyTool) {
  refusingPort refusing;
  std::string host = refusing.url();
  Sandbox unused;  // only for its directories
  // No server is there to log requests, so the debug trace is switched on and its lines are
  // counted instead.
  Environment env = withToken(unused, {{"VESK_HOST", host}, {"VESK_DEBUG", "api"}});
  RunResult r = runInProcess({"call", "create_track", R"({"app_id":"a","name":"n","branch":"b"})"}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(countOf(r.err, "POST " + host + "/api/v1/tools/create_track"), 4) << r.err;
  // Takes the last line: the search starts at the character before the final newline and finds the
  // one that ends the line before. In "a\nb\n" it starts at 2, finds 1 and leaves "b\n".
  std::string last = r.err.substr(r.err.rfind("\n", r.err.size() - 2) + 1);
  EXPECT_THAT(last, StartsWith("Error: reaching " + host + ": ")) << r.err;
}

TEST(FaultsE2E, AHangingCatalogIsGivenUpAndCallStillWorks) {
  Sandbox platform;
  platform.Hang("/api/v1/tools", 0);
  InProcessSettings quick;
  // Ends the wait for the catalog after 300 ms; the 0 given to Hang makes it hang on every
  // request.
  quick.catalogFetchLimit = std::chrono::milliseconds(300);

  RunResult call = runInProcess({"call", "list_orgs"}, withToken(platform), "", quick);
  ASSERT_EQ(call.exitCode, 0) << call.err;
  EXPECT_THAT(call.out, HasSubstr("acme"));
  // call takes the tool by name and can do without the catalog, so its failure is not even
  // mentioned.
  EXPECT_EQ(call.err, "");
  // Without an input argument the tool is still sent a JSON object, an empty one.
  EXPECT_EQ(platform.RequestsTo("list_orgs").at(0).body, "{}");

  RunResult unknown = runInProcess({"apps", "list"}, withToken(platform), "", quick);
  // 1 and not 2: without the catalog nobody can tell whether apps exists, so the second line gives
  // the reason for the failure.
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_THAT(unknown.err, StartsWith("Error: unknown command \"apps\" for \"vesk\"\nCould not load the platform "
                                      "commands from " +
                                      platform.Address() + ": "));
  EXPECT_EQ(countOf(unknown.err, "\n"), 2) << unknown.err;
  EXPECT_THAT(namesIn(platform.CacheDir()), IsEmpty());
}

TEST(FaultsE2E, AnInvalidCatalogIsReportedInTheRootHelp) {
  struct Case {
    std::string name, catalog, reason;
  };
  // Used as a regular expression: any reason will do as long as it stays on one line.
  const std::string invalid = "the tool list is not valid: [^\n]+";
  // The description in the last row is 17 << 20, or 17,825,792 bytes, against a limit of
  // 16,777,216.
  for (const Case& c : std::vector<Case>{
           {"not JSON", "<html>maintenance</html>", invalid},
           {"a number as a type", R"({"groups":{},"tools":[{"name":"t","inputSchema":{"type":7}}]})", invalid},
           // Refused whole rather than cut at the limit and then found broken.
           {"over 16 MiB",
            R"({"groups":{},"tools":[{"name":"t","description":")" + std::string(17 << 20, 'x') + R"("}]})",
            "the answer is larger than 16 MiB"},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    platform.SetCatalog(c.catalog);
    RunResult help = runVesk({"--help"}, withToken(platform));
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // The pattern runs from the blank line before the note to "Usage:", so it fixes the place of
    // the note in the help as well as its words.
    std::regex note("\n\nCould not load the platform commands from " + platform.Address() + ": " + c.reason +
                    "\\.\nvesk call <tool> still works\\.\n\nUsage:");
    EXPECT_TRUE(std::regex_search(help.out, note)) << help.out;
    EXPECT_THAT(namesIn(platform.CacheDir()), IsEmpty()) << "an invalid catalog was cached";
  }
}

// The one catalog cache file (its index lies beside it).
std::string cacheFileOf(const Sandbox& platform) {
  std::vector<std::string> files;
  for (const std::string& name : namesIn(platform.CacheDir())) {
    if (name.ends_with(".json")) files.push_back(name);
  }
  // Empty when there is no such file or more than one, so a caller that checks the path notices
  // both.
  return files.size() == 1 ? platform.CacheDir() + "/" + files.front() : "";
}

TEST(FaultsE2E, AFreshCacheSendsNoCatalogRequest) {
  Sandbox platform;
  // This first run fetches the catalog and leaves it in the cache for the runs below.
  ASSERT_EQ(runVesk({"apps", "get", "shop", "--org", "acme"}, withToken(platform)).exitCode, 0);
  std::string cache = cacheFileOf(platform);
  ASSERT_THAT(cache, ::testing::MatchesRegex(".*/tools-[0-9a-f]{16}\\.json"));
  // Only the owner may read or write the file.
  EXPECT_TRUE(hasMode(cache, 0600));
  platform.ClearRequests();

  RunResult r = runVesk({"apps", "get", "shop", "--org", "acme"}, withToken(platform));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(platform.RequestsTo("/api/v1/tools"), IsEmpty());
  EXPECT_EQ(platform.RequestsTo("get_app").size(), 1u);

  // A command that needs nothing from the platform sends nothing at all.
  platform.ClearRequests();
  ASSERT_EQ(runVesk({"apps", "--help"}, withToken(platform)).exitCode, 0);
  // The help of a generated group is built from the cached catalog alone.
  EXPECT_THAT(platform.Requests(), IsEmpty());
}

TEST(FaultsE2E, AStaleCacheIsRevalidatedWithItsTag) {
  Sandbox platform;
  ASSERT_EQ(runVesk({"call", "list_orgs"}, withToken(platform)).exitCode, 0);
  std::string cache = cacheFileOf(platform);
  std::string text = readFile(cache);
  // Eleven minutes old.
  std::smatch m;
  // Makes sure the field is there: a replacement that matched nothing would leave the cache fresh
  // without a word, and the test would no longer cover a stale one.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\"fetched_at\":\"([^\"]+)\""))) << text;
  std::string stale = "\"fetched_at\":\"2020-01-01T00:00:00Z\"";
  // Only the date changes. The tag stays in the file, and the revalidation below depends on it.
  writeFile(cache, std::regex_replace(text, std::regex("\"fetched_at\":\"[^\"]+\""), stale));
  platform.ClearRequests();

  // A completion run takes the cache however old it is.
  RunResult complete = runVesk({"__complete", "apps", ""}, withToken(platform));
  ASSERT_EQ(complete.exitCode, 0) << complete.err;
  EXPECT_THAT(complete.out, HasSubstr("list"));
  EXPECT_THAT(platform.Requests(), IsEmpty());

  RunResult r = runVesk({"apps", "list", "--org", "acme", "-q"}, withToken(platform, {{"VESK_DEBUG", "api"}}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto fetches = platform.RequestsTo("/api/v1/tools");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].ifNoneMatch, platform.Server().ETag());
  // A 304 brings no catalog with it, so the command that succeeded was built from the cached copy.
  EXPECT_EQ(fetches[0].status, 304);
  EXPECT_THAT(r.err, HasSubstr("GET " + platform.Address() + "/api/v1/tools -> 304"));
  std::string after = readFile(cache);
  // The revalidation writes a new date, which makes the copy fresh again for later runs.
  EXPECT_THAT(after, Not(HasSubstr(stale)));
  EXPECT_THAT(after, HasSubstr("\"host\":\"" + platform.Address() + "\""));
}

TEST(FaultsE2E, ACommandTheFreshCacheLacksIsLookedForOnThePlatform) {
  Sandbox platform;
  Environment env = withToken(platform);
  ASSERT_EQ(runVesk({"call", "list_orgs"}, env).exitCode, 0);
  platform.ClearRequests();

  // Unchanged on the platform: one revalidation, then the parser's verdict.
  RunResult unknown = runVesk({"gadgets", "list"}, env);
  EXPECT_EQ(unknown.exitCode, 2);
  // The platform has confirmed the catalog, so this is a plain usage error with exit code 2 and
  // the hint, unlike the case where the catalog cannot be loaded.
  EXPECT_EQ(unknown.err, "Error: unknown command \"gadgets\" for \"vesk\"\nRun with --help for usage.\n");
  auto fetches = platform.RequestsTo("/api/v1/tools");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].status, 304);

  // Added on the platform: found at once, though the cache is fresh.
  std::string catalog = platform.Server().Catalog();
  std::string tool = R"({"name":"list_gadgets","description":"Lists gadgets.","inputSchema":{"type":"object"},)"
                     R"("cli":{"group":"gadgets","verb":"list"}},)";
  // Finds the bracket that opens the tool list. The new tool goes right behind it and brings its
  // own comma, which works because other tools follow.
  size_t open = catalog.find('[', catalog.find("\"tools\""));
  catalog.insert(open + 1, tool);
  platform.SetCatalog(catalog);
  platform.Reply("list_gadgets", R"({"items":[{"id":"g1","name":"Sprocket"}]})");
  RunResult found = runVesk({"gadgets", "list"}, env);
  // The same command line form failed a moment ago as unknown; now the tag no longer matches and
  // the new catalog is taken.
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("Sprocket"));
  EXPECT_EQ(platform.RequestsTo("list_gadgets").size(), 1u);
}

TEST(FaultsE2E, AFailedFetchFallsBackToAnOldCacheQuietly) {
  Sandbox platform;
  ASSERT_EQ(runVesk({"call", "list_orgs"}, withToken(platform)).exitCode, 0);
  std::string cache = cacheFileOf(platform);
  writeFile(cache, std::regex_replace(readFile(cache), std::regex("\"fetched_at\":\"[^\"]+\""),
                                      "\"fetched_at\":\"2020-01-01T00:00:00+01:00\""));
  std::string old = readFile(cache);
  // The 0 makes the fault permanent, so both runs below meet it.
  platform.FailWith("/api/v1/tools", 503, 0);
  platform.ClearRequests();

  RunResult list = runVesk({"apps", "list", "--org", "acme", "-q"}, withToken(platform));
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "shop\nblog\napi\napi-legacy\n");
  RunResult help = runVesk({"--help"}, withToken(platform));
  EXPECT_THAT(help.out, HasSubstr("\n  apps "));
  EXPECT_THAT(help.out, Not(HasSubstr("Could not load")));
  // The old date stays as well, so the next run asks the platform again instead of taking the copy
  // for fresh.
  EXPECT_EQ(readFile(cache), old) << "a failed fetch changed the cache";
  // One request for each of the two runs: unlike a tool call, the catalog fetch is not retried
  // after a 503 when an old copy is at hand.
  EXPECT_EQ(platform.RequestsTo("/api/v1/tools").size(), 2u);
}

TEST(FaultsE2E, ACachedCatalogWithoutGroupsIsNotUsed) {
  Sandbox platform;
  std::string catalog = platform.Server().Catalog();
  size_t groups = catalog.find("\"groups\"");
  size_t resolvers = catalog.find("\"resolvers\"");
  // The cut below runs from "groups" up to "resolvers" and takes the comma between them along,
  // which needs the two in this order.
  ASSERT_LT(groups, resolvers);
  platform.SetCatalog(catalog.substr(0, groups) + catalog.substr(resolvers));
  ASSERT_EQ(runVesk({"call", "list_orgs"}, withToken(platform)).exitCode, 0);  // taken as fetched
  ASSERT_FALSE(cacheFileOf(platform).empty());
  platform.FailWith("/api/v1/tools", 503, 0);
  platform.ClearRequests();

  RunResult r = runVesk({"apps", "list"}, withToken(platform));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: unknown command \"apps\" for \"vesk\"\nCould not load the platform commands"));
  auto fetches = platform.RequestsTo("/api/v1/tools");
  // The file was written a moment ago and would count as fresh, yet the run asks the platform, so
  // the copy was rejected for its content.
  ASSERT_EQ(fetches.size(), 1u);
  // No tag is sent, because a 304 would only confirm a copy that cannot be used.
  EXPECT_EQ(fetches[0].ifNoneMatch, "");
}

TEST(FaultsE2E, ADamagedOrForeignCacheFileIsIgnored) {
  // Provides a cache file that is valid in itself but belongs to another address.
  Sandbox elsewhere;
  ASSERT_EQ(runVesk({"call", "list_orgs"}, withToken(elsewhere)).exitCode, 0);
  std::string foreign = readFile(cacheFileOf(elsewhere));
  ASSERT_THAT(foreign, HasSubstr(elsewhere.Address()));

  struct Case {
    std::string name, content;
  };
  for (const Case& c : std::vector<Case>{
           {"damaged", "{\"host\":\"http://127.0.0.1"},
           {"from another address", foreign},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    ASSERT_EQ(runVesk({"call", "list_orgs"}, withToken(platform)).exitCode, 0);
    std::string cache = cacheFileOf(platform);
    // The content goes under the name this platform's cache already has, so only what is inside
    // can give it away.
    writeFile(cache, c.content);
    platform.ClearRequests();

    RunResult r = runVesk({"apps", "list", "--org", "acme", "-q"}, withToken(platform));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "shop\nblog\napi\napi-legacy\n");
    auto fetches = platform.RequestsTo("/api/v1/tools");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].ifNoneMatch, "") << "a tag from the unusable file was sent";
    EXPECT_EQ(fetches[0].status, 200);
    // The full answer has replaced the unusable file, so the next run has a good copy again.
    EXPECT_THAT(readFile(cache), StartsWith("{\"host\":\"" + platform.Address() + "\""));
  }
}

TEST(FaultsE2E, TheDebugTraceShowsRequestsAndNeverTheToken) {
  Sandbox platform;
  const std::string secret = "e2e-secret-token-4711";
  platform.AddToken(secret);
  // One failure is enough to put a retry into the trace, next to the failed and the successful
  // call.
  platform.FailWith("get_app", 503);
  Environment env = platform.Env({{"VESK_TOKEN", secret}, {"VESK_DEBUG", "api"}});
  RunResult r = runInProcess(kGetApp, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("GET " + platform.Address() + "/api/v1/tools -> 200"));
  EXPECT_THAT(r.err, HasSubstr("POST " + platform.Address() + "/api/v1/tools/get_app -> 503"));
  EXPECT_THAT(r.err, HasSubstr("POST " + platform.Address() + "/api/v1/tools/get_app -> 200"));
  EXPECT_THAT(r.err, HasSubstr("retrying get_app"));
  EXPECT_THAT(r.err, Not(HasSubstr(secret)));
  // The trace belongs on standard error, where it cannot mix with output that a script reads.
  EXPECT_THAT(r.out, Not(HasSubstr("[api]")));

  RunResult second = runVesk(kGetApp, env);
  // The in-process run above filled the cache that the binary now finds, since both use the same
  // environment.
  EXPECT_THAT(second.err, HasSubstr("catalog: the cached copy is fresh"));
  EXPECT_THAT(second.err, Not(HasSubstr(secret)));

  RunResult quiet = runVesk(kGetApp, platform.Env({{"VESK_TOKEN", secret}}));
  ASSERT_EQ(quiet.exitCode, 0);
  // Without VESK_DEBUG the same command writes nothing to standard error.
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace vesk::e2e
