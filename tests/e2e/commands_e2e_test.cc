// Generated commands given bad input, end to end: each is refused with its
// message and exit code before the tool is called; only the output form is
// judged after the call. And a catalog of thousands of tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_gen.h"
#include "harness.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Errors found in the command line end with this hint. The leading newline closes the message
// line, so a test can compare the whole of standard error with "Error: " + message + kUsageHint.
constexpr const char* kUsageHint = "\nRun with --help for usage.\n";

// All cases share one Sandbox, so the request log is cleared before each run and shows that run
// alone. Only requests to the case's own tool are forbidden; others, such as the one for the
// catalog, are not judged.
TEST(CommandsE2E, BadInputIsRefusedBeforeTheToolIsCalled) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the message after "Error: "
    std::string tool;   // must not be called
    // Empty unless a row sets it: only the row that reads its input from "-" and the piped delete
    // do.
    std::string stdinText = "";
  };
  // A complete, valid start of a command, so the one flag that a row adds is the only thing wrong
  // with it.
  const std::vector<std::string> update = {"services", "update", "web", "--org", "acme", "--app", "shop"};
  // Works on a copy, so the flags of one row never reach the next: {"--cpu", "fast"} gives the
  // seven base arguments plus two.
  auto updateWith = [&](std::vector<std::string> more) {
    std::vector<std::string> args = update;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // A flag message quotes the whole argument first and then the part that failed. For "80, x" the
  // second quote is "x" alone, without the space after the comma.
  std::vector<Case> cases = {
      // A flag value of the wrong kind.
      {updateWith({"--replicas", "x"}), R"(invalid argument "x" for "--replicas" flag: "x" is not a whole number)",
       "update_service"},
      {updateWith({"--cpu", "fast"}), R"(invalid argument "fast" for "--cpu" flag: "fast" is not a number)",
       "update_service"},
      {updateWith({"--public=maybe"}),
       R"(invalid argument "maybe" for "--public" flag: "maybe" is not true or false)", "update_service"},
      {updateWith({"--size", "huge"}),
       R"(invalid argument "huge" for "--size" flag: must be one of nano, small, medium, large, xlarge)",
       "update_service"},
      {updateWith({"--scale", "lots"}),
       R"(invalid argument "lots" for "--scale" flag: "lots" is not a whole number or one of auto)",
       "update_service"},
      {updateWith({"--ports", "80, x"}), R"(invalid argument "80, x" for "--ports" flag: "x" is not a whole number)",
       "update_service"},
      {updateWith({"--env", "=1"}), R"(invalid argument "=1" for "--env" flag: "=1" must look like KEY=VALUE)",
       "update_service"},
      // A name that two apps have, and no slug.
      {{"apps", "get", "Backend", "--org", "acme"}, R"(no app "Backend" in acme (known: api, api-legacy, blog, shop))",
       "get_app"},
      {{"services", "get", "nope", "--org", "acme", "--app", "shop"},
       R"(no service "nope" in the app (known: web, worker))", "get_service"},
      // A required property nobody gave.
      {{"tracks", "create", "--org", "acme", "--app", "shop", "--name", "x"}, "missing required flags: --branch",
       "create_track"},
      // An input that is not a JSON object.
      {{"apps", "get", "shop", "--org", "acme", "--input", "[1]"},
       R"(the input must be a JSON object, such as '{"org": "shop"}')", "get_app"},
      {{"call", "get_app", "null"}, R"(the input must be a JSON object, such as '{"org": "shop"}')", "get_app"},
      {{"call", "get_app", "-"}, R"(the input must be a JSON object, such as '{"org": "shop"}')", "get_app",
       "\"shop\""},
      // A destructive tool with standard input from a pipe, even one saying yes.
      {{"apps", "delete", "shop", "--org", "acme"},
       "delete_app cannot be undone; pass --yes to run it without a terminal to confirm on", "delete_app", "y\n"},
  };
  Sandbox platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform.ClearRequests();
    RunResult r = runVesk(c.args, platform.Env({{"VESK_TOKEN", kToken}}), c.stdinText);
    EXPECT_EQ(r.exitCode, 2);
    // The comparison is exact, so an extra warning or a second error line fails the case too.
    EXPECT_EQ(r.err, "Error: " + c.error + kUsageHint);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(platform.RequestsTo(c.tool), IsEmpty());
  }
  // Nothing was changed: the app is still there.
  RunResult app = runVesk({"apps", "get", "shop", "--org", "acme", "-q"}, platform.Env({{"VESK_TOKEN", kToken}}));
  // The delete case aimed at shop, so finding it here also shows that the piped "y" was not taken
  // as a confirmation.
  EXPECT_EQ(app.exitCode, 0) << app.err;
}

// The exit code tells the kinds of refusal apart: 2 for input the platform rejects, 1 for a thing
// that does not exist, 4 for a missing permission.
TEST(CommandsE2E, RefusalsOfThePlatformEndWithTheirMessagesAndExitCodes) {
  // Shop already has a track main, so with full rights this command is refused as taken. With
  // fewer rights the same command must fail on the permission instead.
  const std::vector<std::string> createTrack = {"tracks", "create", "--org", "acme", "--app", "shop",
                                                "--name", "main", "--branch", "main"};
  Sandbox platform;
  platform.AddToken("reader", {"orgs:read", "apps:read"});
  std::string host = platform.Address();

  // Refused input reads like a command-line error.
  RunResult taken = runVesk(createTrack, platform.Env({{"VESK_TOKEN", kToken}}));
  EXPECT_EQ(taken.exitCode, 2);
  // The platform's complaint about a property is shown under the flag that sets it, --name. Unlike
  // the errors found before the call, it carries no usage hint.
  EXPECT_EQ(taken.err, "Error: the input is not valid:\n  --name: is taken: shop already has a track main\n");

  RunResult missing =
      runVesk({"call", "get_app", R"({"app_id":"00000000-0000-0000-0000-000000000000"})"},
              platform.Env({{"VESK_TOKEN", kToken}}));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Error: there is no app \"00000000-0000-0000-0000-000000000000\"\n");

  RunResult scoped = runVesk(createTrack, platform.Env({{"VESK_TOKEN", "reader"}}));
  EXPECT_EQ(scoped.exitCode, 4);
  // The advice depends on where the credential came from: here it names VESK_TOKEN, while the
  // stored sign-in below is told to run vesk login again.
  EXPECT_EQ(scoped.err, "Error: permission denied: the token in VESK_TOKEN was not given apps:write.\n"
                        "Give its agent apps:write under Agents at " + host + "/settings/agents.\n");

  // A sign-in that asked for reading only.
  RunResult login = runVesk({"login", "--scope", "orgs:read apps:read"}, platform.Env());
  // The next run has only the credentials that this login stores, so going on after a failed login
  // would test nothing.
  ASSERT_EQ(login.exitCode, 0) << login.err;
  // The scope is form-encoded in the address: each colon becomes %3A and the space a plus sign.
  // The "&" on both sides shows that no other scope was added.
  EXPECT_THAT(login.err, HasSubstr("&scope=orgs%3Aread+apps%3Aread&"));
  RunResult signedIn = runVesk(createTrack, platform.Env());
  EXPECT_EQ(signedIn.exitCode, 4);
  EXPECT_EQ(signedIn.err, "Error: permission denied: this CLI was not given apps:write.\n"
                          "Give it apps:write under Agents at " + host +
                          "/settings/agents, or run vesk login again and allow it.\n");
}

TEST(CommandsE2E, ADestructiveToolRunsFromAPipeWithYes) {
  Sandbox platform;
  Environment env = platform.Env({{"VESK_TOKEN", kToken}});
  RunResult r = runVesk({"apps", "delete", "blog", "--org", "acme", "--yes"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Exactly one request: the delete went out and was not repeated.
  EXPECT_EQ(platform.RequestsTo("delete_app").size(), 1u);
  RunResult gone = runVesk({"apps", "list", "--org", "acme", "-q"}, env);
  // The remaining apps keep their order; only blog is missing from the list.
  EXPECT_EQ(gone.out, "shop\napi\napi-legacy\n");
}

// Each case gets a Sandbox of its own, so no run finds a catalog cached by the one before it, and
// a delete that slipped through could not affect later rows.
TEST(CommandsE2E, AnUnknownOutputFormIsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    // The form as typed, since the message must quote it unchanged. "Json" is refused as well, so
    // the names are case-sensitive.
    std::string form;
  };
  for (const Case& c : {
           Case{{"tracks", "create", "--org", "acme", "--app", "shop", "--name", "preview", "--branch", "preview", "-o",
                 "Json"},
                "Json"},
           Case{{"apps", "delete", "blog", "--org", "acme", "--yes", "-o", "jsno"}, "jsno"},
           // --json wins over -o, but a typo in -o is still a typo.
           Case{{"apps", "delete", "blog", "--org", "acme", "--yes", "--json", "--output=yml"}, "yml"},
           Case{{"call", "delete_app", "-o", "jsno", "--yes"}, "jsno"},
           Case{{"whoami", "-o", "tabel"}, "tabel"},
           Case{{"version", "-o", "xml"}, "xml"},
       }) {
    // Reads args[1], so every row needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Sandbox platform;
    RunResult r = runVesk(c.args, platform.Env({{"VESK_TOKEN", kToken}}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Error: unknown output \"" + c.form + "\": use table, json, yaml or name" + kUsageHint);
    EXPECT_EQ(r.out, "");
    for (const auto& req : platform.Requests()) {
      // rfind with position 0 tests for a prefix. The slash at the end of it leaves out the
      // catalog at /api/v1/tools, and any POST below it counts, lookups included.
      EXPECT_EQ(req.target.rfind("/api/v1/tools/", 0) == 0 && req.method == "POST", false)
          << "a tool was called: " << req.target;
    }
  }
}

TEST(CommandsE2E, NamesThatAreTakenLeaveTheBuiltInsAndGlobalOptionsAlone) {
  Sandbox platform;
  // Each name here collides with something: the group login and the verb whoami with built-in
  // commands, and the properties json and input with global options. arg_json takes the flag
  // --arg-json, which json could otherwise have fallen back to.
  platform.SetCatalog(R"({"groups": {"login": {"summary": "Sign-ins of the team"}, "widgets": {"summary": "Widgets"}},
    "tools": [
      {"name": "list_logins", "description": "Lists sign-ins.", "inputSchema": {"type": "object"},
       "cli": {"group": "login", "verb": "list"}},
      {"name": "whoami_v2", "description": "Who you are.", "inputSchema": {"type": "object"}, "cli": {"verb": "whoami"}},
      {"name": "whoami", "description": "Who you are.", "inputSchema": {"type": "object"}},
      {"name": "make_widget", "description": "Makes a widget.",
       "inputSchema": {"type": "object", "required": ["json"], "properties": {
         "arg_json": {"type": "string"}, "json": {"type": "string"}, "input": {"type": "string"},
         "shape": {"type": ["integer", "boolean"]}}},
       "cli": {"group": "widgets", "verb": "make"}}]})");
  platform.Reply("make_widget", R"({"id": "w1"})");
  platform.Reply("whoami", R"({"user": {"id": "u1", "email": "dev@example.com"}, "access": "read", "scopes": []})");
  Environment env = platform.Env({{"VESK_TOKEN", kToken}});

  RunResult login = runVesk({"login", "--help"}, env);
  ASSERT_EQ(login.exitCode, 0) << login.err;
  // This is the text of the built-in command, not the group summary "Sign-ins of the team" from
  // the catalog.
  EXPECT_THAT(login.out, ::testing::StartsWith("Sign in through your browser and allow the Vesk CLI."));
  RunResult whoami = runVesk({"whoami", "-q"}, env);
  // The address comes from the reply set for the tool whoami, so the built-in command answered and
  // not whoami_v2, which claims the same verb.
  EXPECT_EQ(whoami.out, "dev@example.com\n");
  EXPECT_THAT(platform.RequestsTo("whoami_v2"), IsEmpty());

  // json keeps no flag of its own (its fallback name is a global option);
  // --input still reaches it, and a property no kind fits takes JSON.
  RunResult make = runVesk({"widgets", "make", "--arg-json", "a", "--arg-input", "b", "--shape", "true", "--input",
                            R"({"json": "j"})"},
                           env);
  ASSERT_EQ(make.exitCode, 0) << make.err;
  auto calls = platform.RequestsTo("make_widget");
  ASSERT_EQ(calls.size(), 1u);
  // --arg-json fills arg_json and --arg-input fills input, while json arrives through --input and
  // is merged with the flags. shape is sent as the boolean true, not as the string "true".
  EXPECT_EQ(calls[0].body, R"({"arg_json":"a","input":"b","json":"j","shape":true})");
  RunResult missing = runVesk({"widgets", "make", "--arg-json", "a"}, env);
  EXPECT_EQ(missing.exitCode, 2);
  // json is required but has no flag, so leaving out --input is refused before the call. calls was
  // taken before this run and still holds one request, so equal sizes mean that no second one was
  // sent.
  EXPECT_EQ(calls.size(), platform.RequestsTo("make_widget").size());
}

TEST(CommandsE2E, AThousandsOfToolsCatalogBuildsItsTree) {
  Sandbox platform;
  platform.SetCatalog(bench::Catalog(3000));
  Environment env = platform.Env({{"VESK_TOKEN", kToken}});
  RunResult help = runVesk({"--help"}, env);
  ASSERT_EQ(help.exitCode, 0) << help.err;
  // The newline and indent match a row of the command list, and the space after the name keeps a
  // longer name from matching.
  EXPECT_THAT(help.out, HasSubstr("\n  secrets-25 "));
  EXPECT_THAT(help.out, HasSubstr("\n  apps "));
  // Help exits with 0 even when the catalog cannot be loaded, so the exit code alone would not
  // show that the tree was built.
  EXPECT_THAT(help.out, ::testing::Not(HasSubstr("Could not load")));
  EXPECT_EQ(help.err, "");

  // From the cache, a generated command of the last resource.
  platform.ClearRequests();
  RunResult group = runVesk({"schedules-25", "restart", "--help"}, env);
  ASSERT_EQ(group.exitCode, 0) << group.err;
  EXPECT_THAT(group.out, HasSubstr("vesk schedules-25 restart"));
  // Without a request for the catalog, this command can only have come from the copy that the help
  // run cached.
  EXPECT_THAT(platform.RequestsTo("/api/v1/tools"), IsEmpty());
}

}  // namespace
}  // namespace vesk::e2e
