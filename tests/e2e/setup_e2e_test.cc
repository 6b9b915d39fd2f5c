// vesk setup end to end: real clones of a bare remote that the sandbox
// reads with git, runs without a terminal (scripts: --yes, --dry-run, the
// machine-readable result) and the dialogue on a pseudo-terminal as a
// person has it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"
#include "json/value.h"
#include "pseudo_terminal.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Two lines of standard error: the refusal itself, then the hint that the usage errors in the
// cases below also end with. The adjacent literals join into one string, so there is no line break
// before "proposal" or "only"; a change of wording must keep the space at the end of each piece.
constexpr const char* kNoTerminal =
    "Error: vesk setup asks before it creates anything and there is no terminal to ask on: pass --yes to accept its "
    "proposal (--org, --name, --branch and --option change it), or --dry-run to only show it\n"
    "Run with --help for usage.\n";

// The pushed repository of a shop's web front: a Dockerfile, a Node.js
// package and a Helm chart, so the scan finds three ways to deploy it.
constexpr const char* kFiles =
    "printf 'FROM node:20\\nEXPOSE 3000\\n' > Dockerfile && echo '{}' > package.json && mkdir -p deploy/chart && "
    "printf 'apiVersion: v2\\nname: storefront\\n' > deploy/chart/Chart.yaml";

// GoogleTest builds a new fixture for every test, so recorded requests, canned replies, the
// configuration directory and the clones do not carry over. A test makes a clone, runs vesk in it
// through run() or terminal(), and then compares the output, the requests the sandbox recorded and
// the stored context.
class SetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space and the é are there on purpose: every clone lives below this directory, so each
    // test also passes such a path through the shell, Git and vesk. Scripts that use these paths
    // have to quote them.
    repos_ = platform_.Root() + "/repos with space é";
    std::filesystem::create_directories(repos_);
  }

  // Runs a shell script in dir with a fixed committer; fails the test on error.
  void sh(const std::string& dir, const std::string& script) {
    // The environment is built from nothing instead of being inherited, so the Git settings and
    // identity of whoever runs the tests play no part. Author and committer are both set because
    // git commit needs both and would otherwise look for them in a configuration.
    Environment env;
    env.Set("PATH", "/usr/local/bin:/usr/bin:/bin").Set("HOME", platform_.HomeDir());
    env.Set("GIT_AUTHOR_NAME", "t").Set("GIT_AUTHOR_EMAIL", "t@example.com");
    env.Set("GIT_COMMITTER_NAME", "t").Set("GIT_COMMITTER_EMAIL", "t@example.com");
    RunOptions o;
    o.dir = dir;
    // With set -e in front, a failing command in a list separated by semicolons ends the script
    // too, not just one in a chain of &&.
    RunResult r = runProgram({"/bin/sh", "-c", "set -e; " + script}, env, "", o);
    // A fatal assertion needs a function that returns void, and it leaves only this function: the
    // caller carries on with its next statement. The script and its standard error go into the
    // message, so the first failure reported is the one to read.
    ASSERT_EQ(r.exitCode, 0) << script << "\n" << r.err;
  }

  // A clone named name of a pushed repository at the Git host address url,
  // which the sandbox reads from the bare remote beside it.
  std::string clone(const std::string& name, const std::string& url, const std::string& files = kFiles) {
    std::string bare = repos_ + "/" + name + ".git";
    std::string work = repos_ + "/" + name;
    // Both repositories name their first branch main explicitly, since Git's default depends on
    // its version and settings. The names stand in single quotes, so a name with an apostrophe
    // would break the script.
    sh(repos_, "git init -q --bare -b main '" + name + ".git' && git init -q -b main '" + name + "'");
    // The remote keeps the address of the Git host, which is what vesk reads, while pushInsteadOf
    // sends pushes alone to the bare repository on disk. So the push works without a network and
    // leaves origin/main and an upstream behind, as in a real clone. The order matters: the commit
    // must exist before the push, and the rewrite must be configured before it.
    sh(work, files + " && git add -A && git commit -q -m first && git remote add origin '" + url +
                 "' && git config url.'" + bare + "'.pushInsteadOf '" + url +
                 "' && git push -q -u origin main 2>/dev/null");
    // Registered after the push, so the bare repository already has main when the sandbox can
    // first be asked about this address.
    platform_.Server().AddRepository(url, bare);
    return work;
  }

  Environment env(std::vector<std::pair<std::string, std::string>> extra = {}) {
    // The token goes in front of the pairs of the test, so that a test can still replace it: the
    // case "not signed in" passes an empty VESK_TOKEN and expects exit code 3.
    extra.insert(extra.begin(), {"VESK_TOKEN", kToken});
    return platform_.Env(std::move(extra));
  }
  RunResult run(const std::vector<std::string>& args, const std::string& dir, Environment e) {
    RunOptions o;
    o.dir = dir;
    return runVesk(args, e, "", o);
  }
  RunResult run(const std::vector<std::string>& args, const std::string& dir) { return run(args, dir, env()); }
  // The counterpart of run() for the dialogue: the same token and directory, but vesk has a
  // pseudo-terminal to ask on. Its output therefore arrives as one stream with "\r\n" at the ends
  // of lines, and the tests write "\r" where a person presses Enter.
  std::unique_ptr<Pty> terminal(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv = {VeskBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    PtyOptions o;
    o.dir = dir;
    // A fixed width keeps the layout independent of the terminal the tests are started from; the
    // service tables are matched as whole rows, address included.
    o.cols = 160;
    return Pty::Start(argv, env(), o);
  }
  // The tests compare this with an empty string to show that no app was made the current one.
  std::string context() { return readFile(platform_.ConfigDir() + "/context.json"); }
  // The body of the latest request to the tool. No request at all and a body that does not parse
  // both give null, so a caller that follows a path into the result should know that the request
  // was made.
  json::Value lastInput(std::string_view tool) {
    auto calls = platform_.RequestsTo(tool);
    if (calls.empty()) return json::Value::Null();
    auto v = json::Parse(calls.back().body);
    return v.has_value() ? *v : json::Value::Null();
  }

  Sandbox platform_;
  std::string repos_;
};

// Turns any value into a string so that one kind of comparison serves all: strings come without
// quotes, everything else as JSON, such as "1", "false", "null" or "[]". A missing member gives
// "<absent>", which keeps it apart from a member that is null. The string "1" and the number 1
// look the same here.
std::string text(const json::Value& v, std::string_view path) {
  const json::Value* m = v.Path(path);
  return m == nullptr ? "<absent>" : m->IsString() ? m->text.str() : json::Encode(*m);
}

TEST_F(SetupE2E, YesCreatesTheAppMakesItCurrentAndOtherCommandsListIt) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  RunResult r = run({"setup", "--yes"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The address is shown without the .git the remote has. The match stops after "main at " because
  // the rest of the line depends on a commit made moments ago, whose hash changes from run to run.
  EXPECT_THAT(r.out, StartsWith("Repository    https://git.example/acme/storefront\n"
                                "Organization  dev\n"
                                "Scanning the repository...\n"
                                "\n"
                                "Name          storefront\n"
                                "Deploy        Dockerfile (recommended); 2 other ways: Railpack, Helm chart\n"
                                "Branch        main at "));
  // The port comes from EXPOSE 3000 in the Dockerfile of kFiles. The host name is put together
  // from service, app and organization: web, storefront and dev give web-storefront-dev.
  EXPECT_THAT(r.out, HasSubstr("\nSERVICE  BUILD       PORT  REACHABILITY  SIZE   ADDRESS\n"
                               "web      Dockerfile  3000  public        small  "
                               "https://web-storefront-dev.apps.sandbox.test\n"
                               "\nCreated storefront in dev. Vesk deploys main ("));
  // The same address appears twice, once as the primary address of the app and once as that of its
  // service web. The commands are padded to the longest one, "vesk webhooks create", so a change
  // to any command moves the whole column.
  EXPECT_THAT(r.out, HasSubstr("\n\n  https://web-storefront-dev.apps.sandbox.test  primary address\n"
                               "  https://web-storefront-dev.apps.sandbox.test  web\n"
                               "\nNext steps:\n"
                               "  vesk deploys          follow the first deploy\n"
                               "  vesk logs get web     read the logs of web\n"
                               "  vesk webhooks create  deploy at once on every push; without it Vesk checks main "
                               "every minute\n"
                               "\nstorefront in dev is the current app now (vesk context).\n"));
  EXPECT_THAT(context(), HasSubstr(R"("org":"dev","app":"storefront")"));
  // The input the scan proposed, as it went to create_app.
  json::Value in = lastInput("create_app");
  EXPECT_EQ(text(in, "org"), "dev");
  EXPECT_EQ(text(in, "repoUrl"), "https://git.example/acme/storefront");
  // Compared as encoded text, so the order of the members counts as well as their values.
  EXPECT_EQ(json::Encode(*in.Path("services")),
            R"([{"contextPath":".","dockerfilePath":"Dockerfile","kind":"dockerfile","name":"web","port":3000,)"
            R"("reachability":"public","size":"small"}])");

  RunResult listed = run({"apps", "list", "--org", "dev", "-q"}, dir);
  EXPECT_EQ(listed.out, "storefront\n");
  // A second run finds it instead of making another.
  RunResult again = run({"setup", "--yes"}, dir);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("\nstorefront in dev deploys this repository.\n"));
  EXPECT_THAT(again.out, HasSubstr("  vesk apps get storefront  see its tracks and services\n"
                                   "  vesk deploys              list the deploys\n"));
  // The requests were not cleared between the two runs, so the count of one covers both: the first
  // run created the app and the second sent nothing to create_app.
  EXPECT_EQ(platform_.RequestsTo("create_app").size(), 1u);
}

// Access tokens in remote addresses are common, and CI logs keep output.
TEST_F(SetupE2E, APasswordInTheRemoteIsNeverShown) {
  std::string dir = clone("shop", "https://alice:S3cr3tPW@git.example/acme/shop.git");
  platform_.Server().AddRepository("https://git.example/acme/shop", repos_ + "/shop.git");
  RunResult r = run({"setup", "--dry-run", "-o", "json", "--org", "acme"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("S3cr3tPW")));
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  EXPECT_EQ(text(*doc, "repository.remoteUrl"), "https://alice:***@git.example/acme/shop.git");
  EXPECT_EQ(text(*doc, "repository.repoUrl"), "https://git.example/acme/shop");
}

TEST_F(SetupE2E, DryRunAsJSONKeepsStandardOutputForTheResult) {
  std::string dir = clone("storefront", "git@git.example:acme/storefront.git");
  // One change of each kind: package.json is tracked and becomes modified, notes.txt is new and
  // stays untracked. The warning adds them up to 2 files, while the result counts them apart as
  // changed 1 and untracked 1.
  sh(dir, "echo more >> package.json && echo new > notes.txt");
  // With -o json the progress, the warnings and the proposal move to standard error, so that
  // standard output parses as a single JSON document. The remote has the form user@host:path here,
  // and it is reported in that form without .git.
  RunResult r = run({"setup", "--dry-run", "-o", "json", "--option", "railpack", "--org", "acme"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Repository    git@git.example:acme/storefront\nOrganization  acme\n"));
  EXPECT_THAT(r.err, HasSubstr("\n! 2 files have uncommitted changes. Vesk builds what is pushed: commit and push "
                               "them to deploy them.\n"));
  // Railpack was asked for with --option, so the line does not call it recommended; Dockerfile,
  // the usual proposal, moves to the other ways.
  EXPECT_THAT(r.err, HasSubstr("Deploy        Railpack; 2 other ways: Dockerfile, Helm chart\n"));
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  // The directory contains a space and an é, so this also checks that the path reaches the result
  // unescaped.
  EXPECT_EQ(text(*doc, "repository.root"), dir);
  EXPECT_EQ(text(*doc, "repository.repoUrl"), "git@git.example:acme/storefront");
  EXPECT_EQ(text(*doc, "repository.changed"), "1");
  EXPECT_EQ(text(*doc, "repository.untracked"), "1");
  EXPECT_EQ(text(*doc, "org"), "acme");
  EXPECT_EQ(text(*doc, "option"), "railpack");
  EXPECT_EQ(text(*doc, "input.kind"), "railpack");
  EXPECT_EQ(text(*doc, "plan.slug"), "storefront");
  EXPECT_EQ(text(*doc, "existing"), "false");
  EXPECT_EQ(text(*doc, "created"), "false");
  // The member is there with the value null; if it were left out, text() would give "<absent>".
  EXPECT_EQ(text(*doc, "app"), "null");
  EXPECT_EQ(doc->Path("warnings")->items.size(), 1u);
  // The input's members in ascending order.
  std::vector<std::string> keys;
  for (const auto& m : doc->Path("input")->members) keys.push_back(m.key.str());
  // This relies on the parsed object keeping its members in the order of the text; otherwise it
  // would say nothing about what vesk printed.
  EXPECT_EQ(keys, (std::vector<std::string>{"branch", "kind", "name", "org", "repoUrl", "services"}));
  EXPECT_THAT(platform_.RequestsTo("create_app"), IsEmpty());
  EXPECT_EQ(context(), "");

  // The quiet form prints just the slug the app would get, for use in a script, although nothing
  // is created.
  RunResult quiet = run({"setup", "--dry-run", "-q", "--org", "acme"}, dir);
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "storefront\n");
}

TEST_F(SetupE2E, AnExistingAppOfTheSameRepositoryInAnotherForm) {
  // The sandbox's shop deploys https://github.com/acme/shop.
  std::string dir = clone("shop", "git@github.com:Acme/Shop.git");
  RunResult dry = run({"setup", "--dry-run", "--org", "acme"}, dir);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("\nShop in acme deploys this repository.\n"));
  EXPECT_THAT(dry.out, Not(HasSubstr("current app")));
  EXPECT_EQ(context(), "");
  // The apps are compared with the remote before any scan, so a repository that is already
  // deployed never costs one.
  EXPECT_THAT(platform_.RequestsTo("scan_repository"), IsEmpty());

  RunResult json = run({"setup", "--yes", "--org", "acme", "-o", "json"}, dir);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto doc = json::Parse(json.out);
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_EQ(text(*doc, "existing"), "true");
  EXPECT_EQ(text(*doc, "created"), "false");
  EXPECT_EQ(text(*doc, "warnings"), "[]");
  EXPECT_EQ(text(*doc, "app.slug"), "shop");
  // For an existing app there is no proposal, so these members are left out altogether. That
  // differs from the dry run of a new app, where app is present and null.
  EXPECT_EQ(doc->Field("option"), nullptr);
  EXPECT_EQ(doc->Field("input"), nullptr);
  EXPECT_EQ(doc->Field("plan"), nullptr);
  // With --yes even an app that was found, not created, becomes the current one; the dry run above
  // left the context alone.
  EXPECT_THAT(context(), HasSubstr(R"("org":"acme","app":"shop")"));

  // Naming another app proposes a new one.
  RunResult named = run({"setup", "--dry-run", "--org", "acme", "--name", "Shop Two"}, dir);
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_THAT(named.out, HasSubstr("Name          Shop Two\n"));
  // Holds for all three runs of this test, as the requests are never cleared in it.
  EXPECT_THAT(platform_.RequestsTo("create_app"), IsEmpty());
}

TEST_F(SetupE2E, BadInputEndsWithItsMessageAndCreatesNothing) {
  std::string good = clone("storefront", "https://git.example/acme/storefront.git");
  std::string plain = repos_ + "/plain";
  std::filesystem::create_directories(plain);
  std::string bare = repos_ + "/storefront.git";
  struct Case {
    std::string name;
    std::function<std::string()> dir;  // prepares the working directory
    std::vector<std::string> args;
    int code;
    std::string err;  // the end of standard error
    std::vector<std::pair<std::string, std::string>> env = {};
  };
  auto fresh = [&](std::string name, std::string script) {
    return [this, name, script] {
      std::string dir = repos_ + "/" + name;
      sh(repos_, "git init -q -b main '" + name + "' && cd '" + name + "' && echo x > x && git add x && "
                 "git commit -q -m x" + (script.empty() ? "" : " && " + script));
      return dir;
    };
  };
  std::vector<Case> cases = {
      {"not a clone", [&] { return plain; }, {"setup", "--dry-run"}, 1,
       "Error: this is not a Git repository: run vesk setup in a clone of the repository to deploy\n"},
      {"no remote", fresh("lonely", ""), {"setup", "--dry-run"}, 1,
       "Error: the repository has no remote. Vesk builds what is pushed to a Git host: push it to Codeberg, GitLab "
       "or GitHub and add it with git remote add origin <url>\n"},
      {"several remotes, no origin",
       fresh("forked", "git remote add upstream https://git.example/a/b && git remote add fork https://git.example/c/d"),
       {"setup", "--dry-run"}, 1,
       "Error: the repository has several remotes and none is called origin (fork, upstream); rename the one Vesk "
       "should build with git remote rename <name> origin\n"},
      {"a local path as the remote", fresh("local", "git remote add origin '" + bare + "'"), {"setup", "--dry-run"}, 1,
       "Error: the remote origin is " + bare +
           ", which Vesk cannot clone: it reads repositories from a Git host over https or SSH\n"},
      {"a file address as the remote", fresh("file", "git remote add origin 'file://" + bare + "'"),
       {"setup", "--dry-run"}, 1,
       "Error: the remote origin is file://" + bare +
           ", which Vesk cannot clone: it reads repositories from a Git host over https or SSH\n"},
      {"a password in an unclonable remote", fresh("secret", "git remote add origin 'ftp://alice:S3cr3tPW@git.example/x'"),
       {"setup", "--dry-run"}, 1,
       "Error: the remote origin is ftp://alice:***@git.example/x, which Vesk cannot clone: it reads repositories "
       "from a Git host over https or SSH\n"},
      {"git missing", [&] { return good; }, {"setup", "--dry-run"}, 1,
       "Error: git is not installed; vesk setup needs it to read the repository\n", {{"PATH", "/nonexistent"}}},
      {"no terminal, neither --yes nor --dry-run", [&] { return plain; }, {"setup"}, 2, kNoTerminal},
      {"an unknown --option", [&] { return good; }, {"setup", "--dry-run", "--option", "nope"}, 2,
       "Error: no way to deploy the repository called \"nope\"; the scan found dockerfile, railpack, "
       "helm:deploy/chart\nRun with --help for usage.\n"},
      {"a branch that is not pushed", [&] { return good; }, {"setup", "--yes", "--branch", "feature"}, 1,
       "Error: could not scan https://git.example/acme/storefront: there is no branch feature in "
       "https://git.example/acme/storefront. Push it first: git push -u origin feature\n"},
      {"a proposal still refused", [&] { return good; }, {"setup", "--yes", "--name", "web/shop"}, 2,
       "Error: the proposal cannot be created as it is: change it with --name, --branch or --option, or run vesk "
       "setup on a terminal to adjust it\nRun with --help for usage.\n"},
      {"an argument", [&] { return good; }, {"setup", "--yes", "now"}, 2,
       "Error: unknown command \"now\" for \"vesk setup\"\nRun with --help for usage.\n"},
      {"not signed in", [&] { return good; }, {"setup", "--yes"}, 3,
       "Error: not signed in to " + platform_.Address() + ". Run vesk login, or set VESK_TOKEN.\n",
       {{"VESK_TOKEN", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    RunResult r = run(c.args, c.dir(), env(c.env));
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_THAT(r.err, testing::EndsWith(c.err));
    EXPECT_THAT(platform_.RequestsTo("create_app"), IsEmpty());
    if (c.code == 2 && c.args.size() == 1) {
      // Refused before Git or the platform was asked anything.
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(platform_.RequestsTo("list_orgs"), IsEmpty());
    }
  }
  EXPECT_EQ(context(), "");
}

TEST_F(SetupE2E, ScanAndCreationFailuresOfThePlatform) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  // The last argument limits the reply to one answer. The second setup below therefore gets the
  // sandbox's own scan and reaches create_app.
  platform_.Reply("scan_repository", 422,
                  R"({"type":"about:blank","title":"Unprocessable","status":422,"code":"invalid_input",)"
                  R"("errors":[{"path":"credentialId","message":"no credential can read it."},)"
                  R"({"path":"repo_url","message":"the host did not answer."}]})",
                  "application/problem+json", 1);
  RunResult scan = run({"setup", "--yes", "--org", "acme"}, dir);
  EXPECT_EQ(scan.exitCode, 1);
  // Both messages of the problem end in a period. They lose it and are joined with "; ", giving
  // "no credential can read it; the host did not answer." before the advice, which names the
  // organization of the call.
  EXPECT_THAT(scan.err, testing::EndsWith(
                            "Error: could not scan https://git.example/acme/storefront: no credential can read it; the "
                            "host did not answer. Give Vesk a Git credential for it with vesk credentials create --org "
                            "acme, or under Organization, Git credentials, then run vesk setup again.\n"));

  platform_.ReplyProblem("create_app", 409, "conflict", "an app is being created for this repository", 1);
  RunResult create = run({"setup", "--yes", "--org", "acme"}, dir);
  EXPECT_EQ(create.exitCode, 1);
  // The detail of the problem is passed on as it is, without the prefix a failed scan gets.
  EXPECT_THAT(create.err, testing::EndsWith("Error: an app is being created for this repository\n"));
  EXPECT_EQ(context(), "");
  // The report on the new app needs get_app, so a request to it would mean that vesk went on after
  // the refusal.
  EXPECT_EQ(platform_.RequestsTo("get_app").size(), 0u);
}

TEST_F(SetupE2E, WarningsOfTheCloneBeforeTheProposal) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  // The branch topic has a commit of its own and was never pushed. That brings two separate
  // warnings: the branch is unknown to the remote, and it is not the one the proposal follows.
  sh(dir, "git checkout -q -b topic && echo t > t && git add t && git commit -q -m t");
  RunResult r = run({"setup", "--dry-run", "--org", "acme"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The position is part of the check: the warnings stand between the scan and the first line of
  // the proposal, so they are read before it.
  EXPECT_THAT(r.out, HasSubstr("Scanning the repository...\n\n"
                               "! topic is not pushed: git push -u origin topic\n"
                               "! You are on topic; the first track follows main, the default branch. Pass --branch "
                               "topic to follow topic instead.\n\nName"));
}

TEST_F(SetupE2E, TheReportOfACreatedApp) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  // The answer to create_app has no name. The name Store in the report can therefore only come
  // from get_app, while the slug sf ends up in the context.
  const std::string created = R"({"id":"00000000-0000-4000-8000-00000000000a","slug":"sf"})";
  struct Case {
    std::string name;
    std::string app;   // get_app's answer
    std::string plan;  // plan_app's answer; the sandbox's own when empty
    std::string want;  // standard output from the summary line on
  };
  // In the first case the service has an empty slug, so commands use its name, quoted for the
  // shell as 'my web'; "it's" has no address and gets no line. The second case has no address to
  // list, only a primary host name, which calls for the set-primary-track step. Its plan lacks a
  // branch, so the sentence about what Vesk deploys is dropped, and with two services the first is
  // named in the command.
  std::vector<Case> cases = {
      {"two tracks and a service name to quote",
       R"({"app":{"id":"x","name":"Store","slug":"sf"},"primaryUrl":"https://sf.example",)"
       R"("services":[{"name":"my web","slug":""}],)"
       R"("tracks":[{"name":"main","services":[{"service":"my web","url":"https://a.example"}]},)"
       R"({"name":"staging","services":[{"service":"my web","url":"https://b.example"},{"service":"it's"}]}]})",
       "",
       "Created Store in acme. Vesk deploys main (",
      },
      {"two services, a host name without an address, no branch",
       R"({"app":{"id":"x","name":"Store","slug":"sf"},"primaryHostname":"sf.example",)"
       R"("services":[{"name":"Web App","slug":"web-app"},{"name":"api","slug":"api"}],)"
       R"("tracks":[{"name":"main","services":[{"service":"Web App"},{"service":"api"}]}]})",
       R"({"name":"Store","slug":"sf","kind":"dockerfile","services":[]})",
       "Created Store in acme.\n"
       "\n"
       "Next steps:\n"
       "  vesk deploys --service web-app                   follow the first deploy of Web App\n"
       "  vesk logs get web-app                            read the logs of Web App\n"
       "  vesk apps set-primary-track --service <service>  choose the service sf.example serves\n"
       "\n"
       "sf in acme is the current app now (vesk context).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Canned replies without a count stay in force, so those of the previous case have to go
    // before new ones are set.
    platform_.Server().ClearReplies();
    platform_.Reply("create_app", created);
    platform_.Reply("get_app", c.app);
    if (!c.plan.empty()) platform_.Reply("plan_app", c.plan);
    RunResult r = run({"setup", "--yes", "--org", "acme"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The newline in front ties the match to the start of a line; adding one to the position drops
    // it again for the comparison.
    size_t at = r.out.find("\nCreated ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_THAT(r.out.substr(at + 1), StartsWith(c.want));
    // Chosen by the name of the case, so a new name in the table has to be repeated here. With two
    // tracks each address tells its track, as in "my web in staging".
    if (c.name == "two tracks and a service name to quote") {
      EXPECT_THAT(r.out, HasSubstr("\n\n  https://sf.example  primary address\n"
                                   "  https://a.example   my web in main\n"
                                   "  https://b.example   my web in staging\n"
                                   "\nNext steps:\n"
                                   "  vesk deploys            follow the first deploy\n"
                                   "  vesk logs get 'my web'  read the logs of my web\n"
                                   "  vesk webhooks create    deploy at once"));
    }
  }
  EXPECT_THAT(context(), HasSubstr(R"("org":"acme","app":"sf")"));

  // Created, but its overview cannot be read: an error, with the app and
  // the context already there.
  platform_.Server().ClearReplies();
  // The replies were cleared just before, so create_app is answered by the sandbox itself again.
  // It really creates the app and derives the slug second from the name Second.
  platform_.ReplyProblem("get_app", 404, "not_found", "the app is not ready yet");
  RunResult r = run({"setup", "--yes", "--org", "acme", "--name", "Second"}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, testing::EndsWith("Error: the app is not ready yet\n"));
  // The context must be written before get_app is asked, or this failure would leave the app
  // created but not current.
  EXPECT_THAT(context(), HasSubstr(R"("org":"acme","app":"second")"));
  EXPECT_THAT(run({"apps", "list", "--org", "acme", "-q"}, dir).out, HasSubstr("second\n"));
}

// --- on a terminal ---

TEST_F(SetupE2E, TerminalChoosesTheOrganisationAndSayingNoChangesNothing) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  // The personal organization comes second in the list and is still the default, shown as [2].
  platform_.Reply("list_orgs",
                  R"({"items":[{"slug":"acme","name":"Acme Inc","personal":false},)"
                  R"({"slug":"dev","name":"Dev Example","personal":true}]})");
  auto t = terminal({"setup"}, dir);
  ASSERT_TRUE(t->Expect("Repository    https://git.example/acme/storefront\r\n"
                        "  1  acme  Acme Inc\r\n"
                        "  2  dev   Dev Example (personal)\r\n"
                        "Organization [2]: "))
      << t->Output();
  // Enter alone takes the default. That dev was really chosen shows further down in the
  // organization sent with list_apps.
  t->Write("\r");
  ASSERT_TRUE(t->Expect("Scanning the repository...")) << t->Output();
  ASSERT_TRUE(t->Expect("Create storefront? [Y]es, [o]ther way to deploy, [r]ename, [e]dit a service, [n]o: "))
      << t->Output();
  // An answer that is none of the choices repeats the question instead of counting as yes or no.
  t->Write("maybe\r");
  ASSERT_TRUE(t->Expect("Create storefront? ")) << t->Output();
  t->Write("N\r");
  RunResult r = t->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("Cancelled; nothing was changed.\r\n"));
  // The two spaces matter: they belong to the summary line, which is not repeated after the
  // question was answered. The question itself has one space before its bracket and does not
  // match.
  EXPECT_THAT(r.out, Not(HasSubstr("Organization  ")));
  EXPECT_THAT(platform_.RequestsTo("create_app"), IsEmpty());
  EXPECT_EQ(text(lastInput("list_apps"), "org"), "dev");
  EXPECT_EQ(context(), "");
}

TEST_F(SetupE2E, TerminalRenamesSwitchesTheWayAndEditsAService) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  auto t = terminal({"setup", "--org", "acme"}, dir);
  ASSERT_TRUE(t->Expect("Create storefront? ")) << t->Output();
  t->Write("r\r");
  ASSERT_TRUE(t->Expect("Name [storefront]: ")) << t->Output();
  t->Write("Shop Front\r");
  ASSERT_TRUE(t->Expect("Name          Shop Front\r\n")) << t->Output();
  ASSERT_TRUE(t->Expect("Create Shop Front? ")) << t->Output();
  t->Write("o\r");
  ASSERT_TRUE(t->Expect("  1  Dockerfile (recommended)  Build the Dockerfile at the root of the repository.\r\n"
                        "  2  Railpack                  Detect Node.js and build it without a Dockerfile.\r\n"
                        "  3  Helm chart                Install the chart in deploy/chart as one unit.\r\n"
                        "Way to deploy [1]: "))
      << t->Output();
  // The answer may be the name of a way as well as its number.
  t->Write("railpack\r");
  // The new name survives the switch.
  ASSERT_TRUE(t->Expect("Deploy        Railpack; 2 other ways: Dockerfile, Helm chart\r\n")) << t->Output();
  ASSERT_TRUE(t->Expect("web      Railpack  8080  public        small")) << t->Output();
  ASSERT_TRUE(t->Expect("Create Shop Front? ")) << t->Output();
  // There is one service, so editing starts with its name at once and does not ask which service
  // is meant.
  t->Write("e\r");
  ASSERT_TRUE(t->Expect("Name [web]: ")) << t->Output();
  t->Write("\r");
  ASSERT_TRUE(t->Expect("Port, or none [8080]: ")) << t->Output();
  // The limits are tried from both sides: 0 here and 65536 in the second round. In between, 80x
  // must be refused as a whole and not read as 80.
  t->Write("0\r");
  ASSERT_TRUE(t->Expect("Answer a port from 1 to 65535, or none.\r\nPort, or none [8080]: ")) << t->Output();
  t->Write("80x\r");
  ASSERT_TRUE(t->Expect("Answer a port from 1 to 65535, or none.")) << t->Output();
  t->Write("NONE\r");
  // Without a port the service is proposed as internal.
  ASSERT_TRUE(t->Expect("Reachability (public, internal, private) [internal]: ")) << t->Output();
  t->Write("\r");
  ASSERT_TRUE(t->Expect("Size (nano, small, medium, large, xlarge) [small]: ")) << t->Output();
  t->Write("huge\r");
  ASSERT_TRUE(t->Expect("Answer one of nano, small, medium, large, xlarge.")) << t->Output();
  t->Write("MEDIUM\r");
  // Once the only service is internal, the proposal shows the host name the app would have and
  // says that nothing is public behind it.
  ASSERT_TRUE(t->Expect("Address       shop-front-acme.apps.sandbox.test: no service is public yet")) << t->Output();
  ASSERT_TRUE(t->Expect("web      Railpack  -     internal      medium  -")) << t->Output();
  // Four answers sent in one go: e to edit, Enter to keep the name, 65536, which is refused, and
  // 3000, which is taken. It works only if vesk keeps input that was typed before its question
  // appeared.
  t->Write("e\r\r65536\r3000\r");
  // A port again, and an internal service is proposed as public.
  ASSERT_TRUE(t->Expect("Reachability (public, internal, private) [public]: ")) << t->Output();
  t->Write("\r\r");
  ASSERT_TRUE(t->Expect("Create Shop Front? ")) << t->Output();
  t->Write("\r");
  RunResult r = t->Wait();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Created Shop Front in acme."));
  json::Value in = lastInput("create_app");
  EXPECT_EQ(text(in, "name"), "Shop Front");
  EXPECT_EQ(text(in, "kind"), "railpack");
  // The result of both rounds of editing: port 3000 and public from the second, size medium kept
  // from the first. A Railpack service has no dockerfilePath.
  EXPECT_EQ(json::Encode(*in.Path("services")),
            R"([{"contextPath":".","kind":"railpack","name":"web","port":3000,"reachability":"public","size":"medium"}])");
  EXPECT_THAT(context(), HasSubstr(R"("org":"acme","app":"shop-front")"));
}

TEST_F(SetupE2E, TerminalEditsAHelmAppAsAWhole) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  // The short form helm is enough here, although the scan calls this way helm:deploy/chart, as the
  // error for an unknown --option shows.
  auto t = terminal({"setup", "--org", "acme", "--option", "helm"}, dir);
  ASSERT_TRUE(t->Expect("Deploy        Helm chart; 2 other ways: Dockerfile, Railpack\r\n")) << t->Output();
  ASSERT_TRUE(t->Expect("storefront  chart in deploy/chart  -     public        -     "
                        "https://storefront-acme.apps.sandbox.test\r\n"))
      << t->Output();
  ASSERT_TRUE(t->Expect("! the chart's own Ingress is replaced by Vesk's address")) << t->Output();
  // A chart is installed as one unit, so the choice reads "edit reachability" instead of "edit a
  // service", and the table has no port or size.
  ASSERT_TRUE(t->Expect("Create storefront? [Y]es, [o]ther way to deploy, [r]ename, [e]dit reachability, [n]o: "))
      << t->Output();
  t->Write("e\r");
  ASSERT_TRUE(t->Expect("Reachability (public, internal, private) [public]: ")) << t->Output();
  t->Write("internal\r");
  ASSERT_TRUE(t->Expect("storefront  chart in deploy/chart  -     internal")) << t->Output();
  ASSERT_TRUE(t->Expect("Create storefront? ")) << t->Output();
  t->Write("y\r");
  RunResult r = t->Wait();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Reachability is a member of the input itself here, not of an entry in services.
  EXPECT_EQ(text(lastInput("create_app"), "reachability"), "internal");
}

TEST_F(SetupE2E, TerminalShowsARefusedProposalUntilItIsFixed) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  auto t = terminal({"setup", "--org", "acme", "--name", "shop"}, dir);
  // The clone is of another repository than the one acme's shop deploys, so vesk does not offer
  // the existing app; only the name collides. While the proposal is refused, the question leaves
  // out yes and starts with "Change it".
  ASSERT_TRUE(t->Expect("It cannot be created as it is:\r\n  name: is taken: acme already has an app shop\r\n\r\n"
                        "Change it: [o]ther way to deploy, [r]ename, [e]dit a service, [n]o: "))
      << t->Output();
  t->Write("\r");  // no [Y]es to take
  ASSERT_TRUE(t->Expect("Change it: ")) << t->Output();
  t->Write("r\r");
  ASSERT_TRUE(t->Expect("Name [shop]: ")) << t->Output();
  t->Write("shop web\r");
  ASSERT_TRUE(t->Expect("Create shop web? ")) << t->Output();
  t->Write("yes\r");
  RunResult r = t->Wait();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Created shop web in acme."));
  EXPECT_THAT(r.out, HasSubstr("shop-web in acme is the current app now (vesk context)."));
}

TEST_F(SetupE2E, TerminalOffersTheExistingApp) {
  std::string dir = clone("shop", "ssh://git@github.com/acme/shop.git");
  auto t = terminal({"setup", "--org", "acme"}, dir);
  ASSERT_TRUE(t->Expect("\r\nShop already deploys this repository in acme.\r\n"
                        "Show it instead of setting up another app? [Y/n]: "))
      << t->Output();
  t->Write("maybe\r");
  ASSERT_TRUE(t->Expect("Show it instead of setting up another app? [Y/n]: ")) << t->Output();
  // Declining the existing app leads on to a normal proposal, and only the second no below ends
  // the run with exit code 1.
  t->Write("N\r");
  // Its slug is taken, so the proposal takes the next free one.
  ASSERT_TRUE(t->Expect("Name          shop-2\r\n")) << t->Output();
  ASSERT_TRUE(t->Expect("Create shop-2? ")) << t->Output();
  t->Write("n\r");
  EXPECT_EQ(t->Wait().exitCode, 1);
  EXPECT_THAT(platform_.RequestsTo("create_app"), IsEmpty());
}

TEST_F(SetupE2E, EndOfInputOrAnInterruptAtAQuestion) {
  std::string dir = clone("storefront", "https://git.example/acme/storefront.git");
  for (std::string_view how : {"end of input", "interrupt"}) {
    SCOPED_TRACE(how);
    auto t = terminal({"setup", "--org", "acme"}, dir);
    std::string before = t->Settings();
    ASSERT_TRUE(t->Expect("Create storefront? ")) << t->Output();
    // Byte 3 is Ctrl-C and byte 4 is Ctrl-D. At the start of an empty line the latter means end of
    // input.
    t->Write(how == "interrupt" ? "\x03" : "\x04");
    RunResult r = t->Wait();
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\r\nCancelled; nothing was changed.\r\n"));
    // Whatever vesk changes on the terminal while it asks must be put back on both ways out, or
    // the person's shell would be left with it.
    EXPECT_EQ(t->Settings(), before);
  }
  EXPECT_THAT(platform_.RequestsTo("create_app"), IsEmpty());
  EXPECT_EQ(context(), "");
}

}  // namespace
}  // namespace vesk::e2e
