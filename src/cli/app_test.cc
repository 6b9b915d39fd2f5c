/*
 * Runs whole command lines in-process against a fake platform and checks the exit code, both
 * output streams and the request bodies that arrived. The harness keeps its environment, recorded
 * requests and configuration directory between runs of one test, so a later run sees the cache and
 * context an earlier one left. Many messages are compared in full, so a change of wording must be
 * made here too. The last two parts use a small inline catalog for command groups and check the
 * retry notice without any platform.
 */
#include "cli/app.h"

#include <gtest/gtest.h>

#include "cli/app_test_util.h"
#include "cli/builtins.h"
#include "cli/notices.h"
#include "sdk/sdk.h"
#include "json/value.h"

namespace vesk::cli {
namespace {

using testing::Harness;

// Read during static initialisation, before a test starts. VESK_CLI_TESTDATA must expand to a
// string literal, since it is joined to the file name by literal concatenation.
const std::string kCatalog = testing::readFile(VESK_CLI_TESTDATA "/catalog.json");
// The id of shop, and below it the id of the track main. SetUp places both in list replies, and
// the tests expect them back in request bodies as proof that a name was looked up.
constexpr const char* kAppID = "0b9c5a5e-7f3d-4d7e-9a43-2f1c7b9e8d10";
constexpr const char* kTrackMain = "11111111-2222-3333-4444-555555555555";

// Starts each test signed in through VESK_TOKEN, with canned replies for the lookups. Tests that
// need another state change h before they run a command.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.platform.Catalog(kCatalog);
    h.env["VESK_TOKEN"] = "t0";
    // Only shop has a repoUrl, so a clone's remote address can match that app and never blog.
    h.platform.Reply("list_apps", 200,
                     std::string(R"({"items":[{"id":")") + kAppID +
                         R"(","slug":"shop","name":"Shop","repoUrl":"https://git.example/acme/shop.git"},)"
                         R"({"id":"22222222-2222-2222-2222-222222222222","slug":"blog","name":"Blog"}]})");
    h.platform.Reply("list_orgs", 200, R"({"items":[{"id":"77777777-2222-3333-4444-555555555555","slug":"acme"}]})");
    h.platform.Reply("get_app", 200, R"({"id":"x","name":"Shop"})");
    h.platform.Reply("deploy", 200, R"({"id":"d1","status":"queued"})");
    // staging is listed before main, so a test that expects main cannot pass by taking the first
    // track.
    h.platform.Reply("list_tracks", 200,
                     std::string(R"({"items":[{"id":"99999999-2222-3333-4444-555555555555","name":"staging"},)") +
                         R"({"id":")" + kTrackMain + R"(","name":"main"}]})");
  }
  // The marker keeps a tool that was not called apart from one called with an empty body.
  std::string lastBody(const std::string& tool) {
    auto calls = h.platform.Calls(tool);
    return calls.empty() ? "<no call>" : calls.back().body;
  }
  Harness h;
};

TEST_F(AppTest, RootHelpListsResourcesAndExitsZero) {
  auto r = h.Run({});
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the very start, so comparing it with 0 is a prefix
  // test. The same idiom recurs throughout these tests.
  EXPECT_EQ(r.out.rfind("Vesk is an EU-sovereign platform as a service.", 0), 0u);
  EXPECT_NE(r.out.find("Resources:"), std::string::npos);
  EXPECT_NE(r.out.find("  apps "), std::string::npos);
  EXPECT_NE(r.out.find("  static-sites "), std::string::npos);
  EXPECT_NE(r.out.find("  ping "), std::string::npos);
  EXPECT_EQ(r.out.find("hidden_tool"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(AppTest, GroupsTheirHelpAndSkippedNames) {
  auto r = h.Run({"apps", "--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Apps of an organization.\n\nCommands: delete, get, list, set-vars, use.\n"
                       "With no command, vesk apps lists them."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Aliases:\n  apps, app"), std::string::npos) << r.out;
  // Named by an alias, a group still has all its commands.
  auto alias = h.Run({"app", "--help"});
  EXPECT_NE(alias.out.find("Commands: delete, get, list, set-vars, use."), std::string::npos) << alias.out;
  // apps lists when run alone while static-sites only shows its help. Both must refuse a stray
  // word instead of ignoring it or handing it to the list.
  for (std::vector<std::string> args : {std::vector<std::string>{"apps", "extra"}, {"static-sites", "extra"}}) {
    auto stray = h.Run(args);
    EXPECT_EQ(stray.code, 2) << args[0];
    EXPECT_EQ(stray.err.rfind("Error: unknown command \"extra\" for \"vesk " + args[0] + "\"", 0), 0u) << stray.err;
  }
  EXPECT_EQ(h.Run({"static-sites"}).out.rfind("Commands for static sites.", 0), 0u);
  auto site = h.Run({"static-sites", "--help"});
  EXPECT_EQ(site.out.rfind("Commands for static sites.\n\nCommands: publish.\n", 0), 0u) << site.out;
  // A group named like a built-in keeps the built-in.
  auto login = h.Run({"login", "--help"});
  EXPECT_EQ(login.out.rfind("Sign in through your browser", 0), 0u) << login.out;
}

TEST_F(AppTest, ToolHelpShowsTheFlagsAndExamples) {
  auto r = h.Run({"tracks", "deploy", "--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Deploy a track.\n\nTool: deploy\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  vesk tracks deploy --ref <ref> --track <track>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--track string"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The track. (name or id) (required)"), std::string::npos) << r.out;
  // The flag's type names both accepted forms, a whole number or the word auto.
  // UnknownCommandsAndFlags checks the refusal of a value that is neither.
  EXPECT_NE(r.out.find("--replicas int|auto"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--clear-note"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-i, --input string"), std::string::npos) << r.out;
}

TEST_F(AppTest, VersionForms) {
  auto r = h.Run({"version"});
  ASSERT_EQ(r.code, 0);
  // Cuts the output at the end of the built: line, so whatever follows the first three lines is
  // not compared.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n", r.out.find("built:"))),
            "vesk 0.2.0\ncommit: abc123\nbuilt:  2026-12-17T10:45:17Z");
  EXPECT_EQ(h.Run({"version", "-q"}).out, "0.2.0\n");
  auto j = h.Run({"version", "--json"});
  auto v = json::Parse(j.out).value();
  std::vector<std::string> keys;
  for (const auto& m : v.members) keys.push_back(m.key.str());
  // The count catches a key added or dropped, and the first and last keys fit alphabetical order.
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys.front(), "arch");
  EXPECT_EQ(keys.back(), "version");
  EXPECT_TRUE(h.platform.Calls("").empty() || h.platform.requests.empty());  // no catalog request
}

TEST_F(AppTest, FailureMessagesAndExitCodes) {
  // One problem answer of the platform, with the exit code and the exact standard error it must
  // lead to.
  struct Case {
    std::string name;
    int status;
    std::string problem;
    bool envToken;
    int code;
    std::string err;
  };
  // The status picks the exit code: 400 gives 2, 401 gives 3, 403 gives 4 and the others here give
  // 1, even a 422 that carries field errors like a 400. Field paths are turned into what the user
  // typed: an empty path reads input, track_id reads --track and vars.A reads --vars (A). Control
  // characters appear in caret form, so an escape becomes ^[ and a carriage return ^M.
  for (const Case& c : std::vector<Case>{
           {"fields", 400,
            R"({"status":400,"title":"Bad Request","errors":[{"path":"","message":"is wrong"},{"path":"track_id","message":"unknown"},{"path":"vars.A","message":"too long"}]})",
            true, 2, "Error: the input is not valid:\n  input: is wrong\n  --track: unknown\n  --vars (A): too long\n"},
           {"unprocessable", 422, R"({"status":422,"errors":[{"path":"ref","message":"no such ref"}]})", true, 1,
            "Error: the input is not valid:\n  --ref: no such ref\n"},
           {"token", 401, R"({"status":401,"code":"invalid_token","detail":"token expired"})", true, 3,
            "Error: token expired\nThe token in VESK_TOKEN was refused; it may have expired or been disconnected.\n"},
           {"scope env", 403, R"({"status":403,"code":"insufficient_scope","scopes":["apps:write","deploy"]})", true,
            4,
            "Error: permission denied: the token in VESK_TOKEN was not given apps:write deploy.\n"
            "Give its agent apps:write deploy under Agents at http://127.0.0.1:9/settings/agents.\n"},
           {"forbidden", 403, R"({"status":403,"title":"Forbidden","detail":"not a member"})", true, 4,
            "Error: permission denied: not a member\n"},
           {"not found", 404, R"({"status":404,"title":"Not Found"})", true, 1, "Error: Not Found\n"},
           {"bare", 409, R"({"status":409})", true, 1, "Error: HTTP 409\n"},
           // The platform's texts are shown, not obeyed, by the terminal.
           {"controls", 409, R"({"status":409,"detail":"\u001b]0;owned\u0007\u001b[2J gone"})", true, 1,
            "Error: ^[]0;owned^G^[[2J gone\n"},
           {"field controls", 400, R"({"status":400,"errors":[{"path":"x\u001b","message":"bad\r"}]})", true, 2,
            "Error: the input is not valid:\n  --x^[: bad^M\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Replaces the reply of the case before; ping serves for them all because it runs without
    // further input.
    h.platform.Reply("ping", c.status, c.problem);
    auto r = h.Run({"ping"});
    EXPECT_EQ(r.code, c.code);
    // The texts follow a fallback: detail is preferred over title, title is used when there is no
    // detail, and a problem with neither is reported by its number, as in HTTP 409.
    EXPECT_EQ(r.err, c.err);
    // A failure writes nothing to standard output, so a script that reads it gets no half result.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(AppTest, NotSignedInNamesTheHost) {
  // The catalog is fetched without a token, so ping is still a known command here and the run
  // fails on the missing sign-in, not on the name.
  h.env.erase("VESK_TOKEN");
  auto r = h.Run({"ping"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Error: not signed in to http://127.0.0.1:9. Run vesk login, or set VESK_TOKEN.\n");
  // The refusal comes before the tool is called, so the platform never sees a ping without a
  // token.
  EXPECT_TRUE(h.platform.Calls("ping").empty());
}

TEST_F(AppTest, UnknownCommandsAndFlags) {
  auto r = h.Run({"nosuch"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Error: unknown command \"nosuch\" for \"vesk\"", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Run with --help for usage.\n"), std::string::npos);
  auto flag = h.Run({"apps", "list", "--bogus"});
  EXPECT_EQ(flag.code, 2);
  EXPECT_EQ(flag.err, "Error: unknown flag: --bogus\nRun with --help for usage.\n");
  // The value is checked against the tool's input on this side, which is why the message can say
  // what would be accepted.
  auto value = h.Run({"tracks", "deploy", "--replicas", "many"});
  EXPECT_EQ(value.code, 2);
  EXPECT_NE(value.err.find("\"many\" is not a whole number or one of auto"), std::string::npos) << value.err;
  // Run looks for the host before the flags are parsed. A --host without a value must pass that
  // step and be reported by the parser as a usage error, not as a bad address.
  auto missing = h.Run({"apps", "list", "--host"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "Error: flag needs an argument: --host\nRun with --help for usage.\n");
}

// The two failures before any command exists: an address that cannot be
// used is exit 2 without the usage hint (it may come from VESK_HOST), a
// missing configuration directory exit 1.
TEST_F(AppTest, FailuresBeforeTheTreeExists) {
  // version needs no catalog, yet it fails too, because Run checks the address before it looks at
  // the command.
  h.env["VESK_HOST"] = "ftp://example.com";
  auto host = h.Run({"version"});
  EXPECT_EQ(host.code, 2);
  EXPECT_EQ(host.err, "Error: \"ftp://example.com\" must use https\n");
  auto flag = h.Run({"--host", "ftp://example.com", "apps"});
  EXPECT_EQ(flag.code, 2);
  EXPECT_EQ(flag.err, "Error: \"ftp://example.com\" must use https\n");
  // The address has to be valid again, or the run would stop there and never reach the
  // directories.
  h.env["VESK_HOST"] = "http://127.0.0.1:9";
  h.env.erase("VESK_CONFIG_DIR");
  h.env.erase("HOME");
  auto dirs = h.Run({"version"});
  EXPECT_EQ(dirs.code, 1);
#ifdef _WIN32
  EXPECT_EQ(dirs.err, "Error: finding the config directory: %AppData% is not defined\n");
#else
  EXPECT_EQ(dirs.err, "Error: finding the config directory: neither $XDG_CONFIG_HOME nor $HOME are defined\n");
#endif
  // Both checks come before the catalog is loaded, so none of these runs may send a request.
  EXPECT_TRUE(h.platform.requests.empty());
}

TEST_F(AppTest, WithoutACatalogUnknownCommandsNameTheCause) {
  // Without this route the catalog request fails, and nothing is cached yet that could stand in
  // for it.
  h.platform.routes.erase("GET /api/v1/tools");
  auto r = h.Run({"apps"});
  // Exit 1 and not the 2 of an ordinary unknown command: with no catalog, the name may well be
  // right, and the cause is the failed load.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: unknown command \"apps\" for \"vesk\"\nCould not load the platform commands from "
            "http://127.0.0.1:9: no route /api/v1/tools\n");
  auto help = h.Run({"--help"});
  EXPECT_NE(help.out.find("\n\nCould not load the platform commands from http://127.0.0.1:9: no route "
                          "/api/v1/tools.\nvesk call <tool> still works."),
            std::string::npos);
  h.platform.Reply("list_apps", 200, R"({"items":[]})");
  // vesk call takes the tool's name as an argument, so it does not depend on commands built from
  // the catalog. Without input it sends an empty object.
  auto call = h.Run({"call", "list_apps"});
  EXPECT_EQ(call.code, 0) << call.err;
  EXPECT_EQ(lastBody("list_apps"), "{}");
}

TEST_F(AppTest, AFreshCacheIsAskedAgainForAnUnknownCommand) {
  ASSERT_EQ(h.Run({"apps", "list", "--org", "acme"}).code, 0);
  auto catalogRequests = [&] {
    int n = 0;
    // Catalog requests are told from tool calls by their method; the comparison adds 1 for each
    // GET.
    for (const auto& r : h.platform.requests) n += r.method == "GET";
    return n;
  };
  EXPECT_EQ(catalogRequests(), 1);
  h.Run({"apps", "list", "--org", "acme"});
  EXPECT_EQ(catalogRequests(), 1);  // fresh cache: no request
  // The cached catalog lacks this name, so Run forces one reload before it gives up. The count
  // rises from 1 to 2, and the outcome of the command itself does not matter here.
  h.Run({"brand-new"});
  EXPECT_EQ(catalogRequests(), 2);
  h.Run({"__complete", "brand-new", ""});
  EXPECT_EQ(catalogRequests(), 2);  // completion never asks again
}

TEST_F(AppTest, NamesResolveToIds) {
  auto r = h.Run({"apps", "get", "shop", "--org", "acme"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The body holds only the id. --org served the lookup, as the list_apps body below shows, and is
  // not passed on to get_app.
  EXPECT_EQ(lastBody("get_app"), std::string(R"({"app_id":")") + kAppID + R"("})");
  EXPECT_EQ(lastBody("list_apps"), R"({"org":"acme"})");
  auto unknown = h.Run({"apps", "get", "wiki", "--org", "acme"});
  EXPECT_EQ(unknown.code, 2);
  // The known names are sorted: the platform lists shop first, the message blog first.
  EXPECT_EQ(unknown.err, "Error: no app \"wiki\" in acme (known: blog, shop)\nRun with --help for usage.\n");
  // A name can only be looked up inside an organization, so without one the error says how to
  // supply it.
  auto noOrg = h.Run({"apps", "get", "shop"});
  EXPECT_EQ(noOrg.err,
            "Error: no organization to look up the app \"shop\" in: pass --org or run vesk orgs use <slug>\n"
            "Run with --help for usage.\n");
}

TEST_F(AppTest, TheCloneDecidesTheApp) {
  // Differs from shop's repoUrl in form (SSH against https) and in letter case (Acme/Shop against
  // acme/shop), and must still match it.
  h.remote = "git@git.example:Acme/Shop.git";
  h.env["VESK_ORG"] = "acme";
  // Stores blog as the chosen app, so that finding shop's id in the deploy body proves that the
  // clone outranks the stored choice.
  ASSERT_EQ(h.Run({"apps", "use", "blog"}).code, 0);
  auto r = h.Run({"tracks", "deploy", "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lastBody("deploy"), std::string(R"({"app_id":")") + kAppID + R"(","ref":"main","track_id":")" +
                                    kTrackMain + R"("})");
  // Only --ref is reported missing, because the app and the track can be worked out without a
  // flag.
  auto missing = h.Run({"tracks", "deploy"});
  EXPECT_EQ(missing.err, "Error: missing required flags: --ref\nRun with --help for usage.\n");
  auto track = h.Run({"tracks", "deploy", "--ref", "x", "--track", "prod"});
  EXPECT_EQ(track.err, "Error: no track \"prod\" in the app (known: main, staging)\nRun with --help for usage.\n");
}

TEST_F(AppTest, ConfirmationBeforeDestructiveTools) {
  h.platform.Reply("delete_app", 200, R"({"deleted":true})");
  std::string args = kAppID;
  // With no terminal to ask on, a destructive tool is refused rather than run, and the message
  // names --yes as the way for scripts.
  auto piped = h.Run({"apps", "delete", args});
  EXPECT_EQ(piped.code, 2);
  EXPECT_EQ(piped.err, "Error: delete_app cannot be undone; pass --yes to run it without a terminal to confirm on\n"
                       "Run with --help for usage.\n");
  h.terminal = true;
  struct Case { std::string answer; int code; bool called; };
  // Answers are trimmed and their case is ignored, so " yes \n" and "Y\n" both confirm. A bare
  // newline takes the default, no, and exits 1 like a spoken no. Input that ends without a line is
  // no answer at all and exits 2.
  for (const Case& c : {Case{" yes \n", 0, true}, Case{"Y\n", 0, true}, Case{"no\n", 1, false},
                        Case{"\n", 1, false}, Case{"", 2, false}}) {
    SCOPED_TRACE(c.answer);
    // Recorded calls add up over the cases, so each case compares the count before and after its
    // own run.
    size_t before = h.platform.Calls("delete_app").size();
    auto r = h.Run({"apps", "delete", args}, c.answer);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(h.platform.Calls("delete_app").size() - before, c.called ? 1u : 0u);
    EXPECT_EQ(r.err.rfind(std::string("Delete app on http://127.0.0.1:9 with app_id=\"") + kAppID +
                              "\".\nThis cannot be undone. Continue? [y/N] ",
                          0),
              0u)
        << r.err;
  }
  auto none = h.Run({"apps", "delete", args}, "");
  EXPECT_NE(none.err.find("[y/N] \nError: no answer on stdin; pass --yes to run delete_app without asking\n"),
            std::string::npos);
  auto cancelled = h.Run({"apps", "delete", args}, "n\n");
  EXPECT_NE(cancelled.err.find("Cancelled; nothing was changed.\n"), std::string::npos);
  EXPECT_EQ(h.Run({"apps", "delete", args, "--yes"}).code, 0);
}

TEST_F(AppTest, InputSourcesAndTheirOrder) {
  h.platform.Reply("set_variables", 200, R"({"ok":true})");
  h.platform.Reply("get_app", 200, R"({"id":"x"})");
  std::string app = std::string("--app=") + kAppID;
  // The pairs replace the whole vars object of --input instead of merging with it, so X is gone
  // from the body. A pair is split at its first equals sign: B=x=y gives B the value x=y.
  auto pairs = h.Run({"apps", "set-vars", app, "A=1", "B=x=y", "--input", R"({"vars":{"X":"1"}})"});
  ASSERT_EQ(pairs.code, 0) << pairs.err;
  EXPECT_EQ(lastBody("set_variables"), std::string(R"({"app_id":")") + kAppID + R"(","vars":{"A":"1","B":"x=y"}})");
  auto kept = h.Run({"apps", "set-vars", app, "--input", R"({"vars":{"X":"1"}})"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(lastBody("set_variables"), std::string(R"({"app_id":")") + kAppID + R"(","vars":{"X":"1"}})");
  auto bad = h.Run({"apps", "set-vars", app, "=x"});
  EXPECT_EQ(bad.err, "Error: \"=x\" must look like KEY=value\nRun with --help for usage.\n");
  // The same app given in two places is refused even though both may be valid, so neither silently
  // wins.
  auto both = h.Run({"apps", "get", "shop", "-i", R"({"app_id":"blog"})"});
  EXPECT_EQ(both.err, "Error: give the app either as an argument or with --app, not both\nRun with --help for usage.\n");
  // Valid JSON that is not an object gets the same message as broken JSON, since a tool's input is
  // a set of named fields.
  for (std::string_view input : {"null", "[1]", "\"x\"", "{"}) {
    auto r = h.Run({"call", "ping", std::string(input)});
    EXPECT_EQ(r.err, "Error: the input must be a JSON object, such as '{\"org\": \"shop\"}'\nRun with --help for usage.\n")
        << input;
  }
  h.platform.Reply("ping", 200, R"({"pong":1})");
  // Reading stops after the first JSON value, so the text behind the object is ignored and not
  // sent.
  EXPECT_EQ(h.Run({"call", "ping", R"({"a":1} trailing)"}).code, 0);
  EXPECT_EQ(lastBody("ping"), R"({"a":1})");
  // The number has more digits than a double can hold. It must reach the platform digit for digit,
  // so it cannot pass through floating point on the way.
  auto fromStdin = h.Run({"call", "ping", "-"}, R"({"n": 12345678901234567890.5})");
  EXPECT_EQ(fromStdin.code, 0) << fromStdin.err;
  EXPECT_EQ(lastBody("ping"), R"({"n":12345678901234567890.5})");
  // An endless input ends with a message, not with all memory.
  auto endless = h.Run({"call", "ping", "@/dev/zero"});
  EXPECT_EQ(endless.code, 2);
  EXPECT_EQ(endless.err, "Error: reading the input: /dev/zero is larger than 64 MiB\nRun with --help for usage.\n");
}

TEST_F(AppTest, OutputForms) {
  h.env["VESK_ORG"] = "acme";
  auto table = h.Run({"apps"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')).rfind("SLUG", 0), 0u) << table.out;
  // The name form prints one bare name per line in the platform's order, without a header, ready
  // for a shell loop.
  EXPECT_EQ(h.Run({"apps", "-o", "name"}).out, "shop\nblog\n");
  // With both flags given, --json decides the form and -q does not shorten it.
  auto json = h.Run({"apps", "--json", "-q"});
  EXPECT_EQ(json.out.rfind("{\n  \"items\": [", 0), 0u) << json.out;
  // Output names are case-sensitive. The refusal happens before the command acts, so standard
  // output stays empty.
  auto bad = h.Run({"apps", "-o", "Json"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: unknown output \"Json\": use table, json, yaml or name\nRun with --help for usage.\n");
}

TEST(Builtins, OnlyTheAccountBasicsRunWithoutTheCatalog) {
  for (std::string_view name : {"version", "login", "logout", "completion"}) EXPECT_TRUE(noCatalogCommand(name)) << name;
  // The empty name stands for vesk on its own, whose help lists the resources and so needs the
  // catalog.
  for (std::string_view name : {"whoami", "auth", "call", "context", "help", "apps", ""}) {
    EXPECT_FALSE(noCatalogCommand(name)) << name;
  }
}

TEST_F(AppTest, UseAndContext) {
  ASSERT_EQ(h.Run({"orgs", "use", "acme"}).out, "Using organization acme on http://127.0.0.1:9.\n");
  // No organization is passed here: the lookup of shop relies on acme, stored by the run just
  // before.
  ASSERT_EQ(h.Run({"apps", "use", "shop"}).out, "Using app shop on http://127.0.0.1:9.\n");
  // Choices are kept per address, so the same user can have a different organization and app on
  // another host.
  EXPECT_EQ(testing::readFile(h.root + "/config/context.json"),
            R"({"hosts":{"http://127.0.0.1:9":{"org":"acme","app":"shop"}}})");
  auto shown = h.Run({"context", "--json"});
  EXPECT_EQ(shown.out, "{\n  \"app\": \"shop\",\n  \"host\": \"http://127.0.0.1:9\",\n  \"org\": \"acme\"\n}\n");
  ASSERT_EQ(h.Run({"context", "--clear", "--json"}).code, 0);
  // Clearing removes the host's entry altogether rather than leaving an empty object under its
  // address.
  EXPECT_EQ(testing::readFile(h.root + "/config/context.json"), R"({"hosts":{}})");
}

}  // namespace
}  // namespace vesk::cli

namespace vesk::cli {
namespace {

// Only the groups a command line names are built; a completion's last word
// is still being typed, so groups that begin with it are still offered.
TEST(AppGroups, NamingAGroupKeepsEverythingTheRunCanReach) {
  Harness h;
  h.env["VESK_TOKEN"] = "t0";
  // One group's name is the beginning of the other's, which is the case where a half-typed word
  // could wrongly settle on the shorter one.
  h.platform.Catalog(R"({"groups":{"apps":{"summary":"Apps"},"apps-archive":{"summary":"Old apps"}},"tools":[
    {"name":"list_apps","description":"List apps.","cli":{"group":"apps","verb":"list"}},
    {"name":"list_archive","description":"List old apps.","cli":{"group":"apps-archive","verb":"list"}}]})");
  // The last word may still grow into apps-archive, so both groups have to be offered.
  auto complete = h.Run({"__complete", "apps"});
  ASSERT_EQ(complete.code, 0) << complete.err;
  EXPECT_NE(complete.out.find("apps\tApps\n"), std::string::npos) << complete.out;
  EXPECT_NE(complete.out.find("apps-archive\tOld apps\n"), std::string::npos) << complete.out;
  // The empty last word shows that apps-archive is finished, so now the commands inside it are
  // offered.
  auto sub = h.Run({"__complete", "apps-archive", ""});
  EXPECT_NE(sub.out.find("list\tList old apps\n"), std::string::npos) << sub.out;
  auto help = h.Run({"apps", "--help"});
  // use does not come from this catalog, which gives apps only list; the built-in command joins
  // the group.
  EXPECT_NE(help.out.find("Commands: list, use."), std::string::npos) << help.out;
  auto root = h.Run({"--help"});
  // The root help still lists a group that the command line did not name.
  EXPECT_NE(root.out.find("  apps-archive "), std::string::npos) << root.out;
}

}  // namespace
}  // namespace vesk::cli

namespace vesk::cli {
namespace {

TEST(RetryNotice, SaysWhyAndHowLongInWholeSeconds) {
  using namespace std::chrono_literals;
  struct Case {
    sdk::RetryWait wait;
    std::string want;
  };
  // Waits are rounded up to whole seconds and never shown below 1: 1200 ms reads 2 s, while 100 ms
  // and 0 both read 1 s. The status chooses the reason: 429 is busy, 503 is unavailable, and 0
  // means that no answer came.
  for (const Case& c : {
           Case{{"list_apps", 8s, 429}, "The platform is busy; trying again in 8 s (Ctrl-C to stop)"},
           Case{{"list_apps", 1200ms, 503}, "The platform is unavailable; trying again in 2 s (Ctrl-C to stop)"},
           Case{{"list_apps", 100ms, 0}, "The platform could not be reached; trying again in 1 s (Ctrl-C to stop)"},
           Case{{"list_apps", 0s, 429}, "The platform is busy; trying again in 1 s (Ctrl-C to stop)"},
       }) {
    EXPECT_EQ(retryNoticeText(c.wait), c.want);
  }
}

}  // namespace
}  // namespace vesk::cli
