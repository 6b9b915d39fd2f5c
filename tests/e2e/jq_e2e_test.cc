// --jq end to end: each output as jq -r prints it over the document that
// -o json prints, the refusals before any request, and the faults of an
// expression (one that never ends, one that floods a closed pipe).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "harness.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The reference for the comparison test, which is skipped when modeOf gives -1 for this path.
constexpr const char* kJq = "/usr/bin/jq";

Environment withToken(const Sandbox& platform) { return platform.Env({{"VESK_TOKEN", kToken}}); }

// A build without jq's library (VESK_JQ=OFF, so far vesk.exe) refuses
// every expression: its tests are skipped there.
bool builtWithJq(const Sandbox& platform) {
  // The version command is run here without a token, so the exit code turns on whether the
  // expression is accepted.
  return runVesk({"version", "--jq", ".os"}, platform.Env()).exitCode == 0;
}
// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would go on.
#define SKIP_WITHOUT_JQ(platform) \
  if (!builtWithJq(platform)) GTEST_SKIP() << "this vesk is built without jq"

// args is taken by value, so a shared base list such as apps stays unchanged from case to case.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The same expression through vesk and through jq -r over vesk -o json:
// the same bytes, and a runtime error as jq's message after the outputs.
TEST(JqE2E, PrintsWhatJqPrintsOverTheJSONForm) {
  if (UnderRunner() || modeOf(kJq) == -1) GTEST_SKIP() << "needs jq on this system";
  Sandbox platform;
  SKIP_WITHOUT_JQ(platform);
  Environment env = withToken(platform);
  const std::vector<std::string> apps = {"apps", "--org", "acme"};
  // Fetched once and given to jq as standard input in each case, while vesk asks the sandbox again
  // each time; the comparison relies on both seeing the same listing.
  RunResult json = runVesk(with(apps, {"-o", "json"}), env);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  struct Case {
    std::string expression;
    std::string error = "";  // empty: none
  };
  // The cases run from plain paths to number forms, regular expressions and formats, then runtime
  // errors. The last two read further inputs where there is only one document: first(inputs)
  // yields nothing, so only 1 is printed, while a bare input fails after the 1.
  const std::vector<Case> cases = {
      {".items[].slug"},
      {""},
      {".items[0]"},
      {"[.items[] | select(.kind == \"static\") | .name]"},
      {".items | length"},
      {".items | map(.slug) | join(\",\")"},
      {".items[0] | keys, to_entries[0]"},
      {".items[] | {slug, kind}"},
      {"[.items[].slug | test(\"^a.i\"), (capture(\"(?<first>.)\") | .first)]"},
      {".items[0].createdAt | fromdateiso8601"},
      {"\"caf\\u00e9\", 1.10, 100000000000000000000, null, true"},
      {"@base64 \"\\(.items[0].slug)\", @csv \"\\([.items[].slug])\""},
      {"[limit(3; repeat(1))]"},
      {"$ARGS, (env | type), ($ENV | type)"},
      {".nope, .items[0].slug.x", "Cannot index string with string \"x\""},
      {".items[0].slug, error(\"boom\"), 2", "boom"},
      {"error({\"a\": 1})", "(not a string): {\"a\":1}"},
      {"first(inputs), 1"},
      {"1, input", "break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // jq gets an empty environment and vesk gets env. The cases that look at env or $ENV ask only
    // for its type, so the difference cannot show in the output.
    RunResult want = runProgram({kJq, "-r", c.expression}, Environment(), json.out);
    RunResult got = runVesk(with(apps, {"--jq", c.expression}), env);
    // Compared for failing cases too: with the "boom" expression both must print the first slug,
    // then stop before the 2.
    EXPECT_EQ(got.out, want.out);
    if (c.error.empty()) {
      EXPECT_EQ(want.exitCode, 0) << want.err;
      EXPECT_EQ(got.exitCode, 0);
      EXPECT_EQ(got.err, "");
    } else {
      // jq exits with 5 on a runtime error and vesk with 1. jq puts its own prefix before the
      // message, so its text is only searched, while vesk's must match exactly.
      EXPECT_EQ(want.exitCode, 5);
      EXPECT_THAT(want.err, HasSubstr(c.error));
      EXPECT_EQ(got.exitCode, 1);
      EXPECT_EQ(got.err, "Error: --jq: " + c.error + "\n");
    }
  }
}

TEST(JqE2E, TakesEveryJSONResult) {
  Sandbox platform;
  SKIP_WITHOUT_JQ(platform);
  Environment env = withToken(platform);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // An empty out stands for a count the test does not fix. That case also puts --jq before the
  // command name, and the last two show that --json and -o json may go with --jq.
  for (const Case& c : std::vector<Case>{
           {{"version", "--jq", ".os"}, UnderRunner() ? "windows\n" : "linux\n"},
           {{"call", "list_orgs", "--jq", "[.items[].slug] | sort | .[0]"}, "acme\n"},
           {{"--jq", ".items | length", "orgs"}, ""},
           {{"apps", "get", "shop", "--org", "acme", "--json", "--jq", ".slug"}, "shop\n"},
           {{"apps", "get", "shop", "--org", "acme", "-o", "json", "--jq", ".name"}, "Shop\n"},
       }) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = runVesk(c.args, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.out.empty()) {
      // MatchesRegex must match the whole text, so this allows one number and one newline, nothing
      // more.
      EXPECT_THAT(r.out, ::testing::MatchesRegex("[0-9]+\n"));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// Refused as usage errors before anything reaches the platform.
TEST(JqE2E, RefusalsComeBeforeAnyRequest) {
  Sandbox platform;
  SKIP_WITHOUT_JQ(platform);
  Environment env = withToken(platform);
  const std::string hint = "\nRun with --help for usage.\n";
  const std::string commands = "it works with the platform's commands, call, context, setup, version and whoami";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<std::string> apps = {"apps", "--org", "acme"};
  // jq's own words, which name the shell of its system.
  const std::string shell = UnderRunner() ? "Windows cmd shell" : "Unix shell";
  // Three kinds of refusal: expressions that do not compile, output flags that clash with --jq,
  // and commands without a JSON result. Each must exit with 2 and print nothing on standard
  // output.
  for (const Case& c : std::vector<Case>{
           {with(apps, {"--jq", ".["}),
            "--jq: syntax error, unexpected $end (" + shell + " quoting issues?) at <top-level>, line 1:\n.["},
           {with(apps, {"--jq", ".a | $x"}), "--jq: $x is not defined at <top-level>, line 1:\n.a | $x"},
           {with(apps, {"--jq", "nosuch(1)"}), "--jq: nosuch/1 is not defined at <top-level>, line 1:\nnosuch(1)"},
           {with(apps, {"--jq", ".", "-o", "table"}), "--jq and -o table cannot be used together: --jq prints jq's outputs"},
           {with(apps, {"--jq", ".", "-o", "yaml"}), "--jq and -o yaml cannot be used together: --jq prints jq's outputs"},
           {with(apps, {"--jq", ".", "-q"}), "--jq and -q cannot be used together: --jq prints jq's outputs"},
           {{"login", "--jq", "."}, "vesk login has no JSON result for --jq: " + commands},
           {{"shell", "--jq", ".", "--org", "acme", "--app", "shop"}, "vesk shell has no JSON result for --jq: " + commands},
           {{"exec", "--jq", ".", "--org", "acme", "--app", "shop", "--", "true"},
            "vesk exec has no JSON result for --jq: " + commands},
           {{"logout", "--jq", "."}, "vesk logout has no JSON result for --jq: " + commands},
           {{"auth", "token", "--jq", "."}, "vesk auth has no JSON result for --jq: " + commands},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
    // Without this, requests of an earlier case would count against this one in the loop below.
    platform.ClearRequests();
    RunResult r = runVesk(c.args, env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.error + hint);
    // Only tool calls are ruled out; a request to another path would not fail the test.
    for (const auto& req : platform.Requests()) EXPECT_THAT(req.target, ::testing::Not(HasSubstr("/tools/")));
  }
}

TEST(JqE2E, AnInterruptEndsAnExpressionThatNeverEnds) {
  if (UnderRunner()) GTEST_SKIP() << "a POSIX signal";
  Sandbox platform;
  SKIP_WITHOUT_JQ(platform);
  RunOptions options;
  // Bounds the test if the interrupt has no effect: the run then ends as timedOut instead of
  // blocking Wait for ever.
  options.timeout = std::chrono::seconds(20);
  auto p = startVesk({"apps", "--org", "acme", "--jq", "[repeat(1)] | length"}, withToken(platform), "", options);
  // Polls for at most 2000 × 5 ms, about 10 seconds, so that the signal is not sent before the
  // listing was asked for.
  for (int i = 0; i < 2000 && platform.RequestsTo("/api/v1/tools/list_apps").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(platform.RequestsTo("/api/v1/tools/list_apps").empty());
  // The request being seen does not mean its answer was read; the pause gives vesk time to get
  // into the endless expression.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Taken just before the signal, so the 2 seconds measure the reaction to it and not the start or
  // the request.
  auto before = std::chrono::steady_clock::now();
  p->Signal(SIGINT);
  RunResult r = p->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cancelled; nothing was changed.\n");
  // The expression collects its values into an array and would print only the length, so an
  // interrupted run has no output.
  EXPECT_EQ(r.out, "");
}

// A reader that closes its pipe early is no failure, however much jq
// still has to say.
TEST(JqE2E, AFloodIntoAClosedPipeEndsQuietly) {
  Sandbox platform;
  SKIP_WITHOUT_JQ(platform);
  Environment env = withToken(platform);
  // The "sh" after the script becomes $0, so "$@" begins with the vesk program. A million slugs
  // with their newlines come to at least 2,000,000 bytes, so vesk is still writing when head
  // leaves after one byte.
  std::vector<std::string> pipeline = {"/bin/sh", "-c",
                                       "\"$@\" apps --org acme --jq 'limit(1000000; repeat(.items[0].slug))' | head -c1",
                                       "sh"};
  for (auto& a : VeskArgv({})) pipeline.push_back(std::move(a));
  RunResult piped = runProgram(pipeline, ForVesk(env));
  // The shell gives the exit code of head, the last in the pipeline; that vesk itself ended
  // quietly shows in the empty standard error.
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "s");
}

// A result nested deeper than jq reads is jq's error, which -o json
// does not share.
TEST(JqE2E, AResultDeeperThanJqReadsIsJqsError) {
  Sandbox platform;
  SKIP_WITHOUT_JQ(platform);
  Environment env = withToken(platform);
  // 300 arrays, each inside the one before. The expected error names column 257, the 257th opening
  // bracket, so 256 levels are read and the next one is refused.
  platform.Reply("list_apps", std::string(300, '[') + std::string(300, ']'));
  RunResult deep = runVesk({"apps", "--org", "acme", "--jq", "."}, env);
  EXPECT_EQ(deep.exitCode, 1);
  EXPECT_EQ(deep.err, "Error: --jq: reading the result: Exceeds depth limit for parsing at line 1, column 257\n");
  // The same reply without --jq must still succeed, which ties the depth limit to jq alone.
  RunResult json = runVesk({"apps", "--org", "acme", "-o", "json"}, env);
  EXPECT_EQ(json.exitCode, 0) << json.err;
}

}  // namespace
}  // namespace vesk::e2e
