// Sign-in end to end: vesk login through the fake browser, the stored
// sign-in and its file, the account commands, and the failures of each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "harness.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Counts newline characters, so a last line without one is not counted: "Error: x\n" gives 1 and
// "Error: x" gives 0.
int countLines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

std::string credentialsOf(const Sandbox& platform) { return platform.ConfigDir() + "/credentials.json"; }

// A failed assertion here ends only this helper, not the test that called it; the checks that
// follow then fail as well, and the first message is the one that explains them.
void login(Sandbox& platform) {
  RunResult r = runVesk({"login"}, platform.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(SignInE2E, StoresTheSignInWithItsExactLayoutAndOwnerOnlyPermissions) {
  Sandbox platform;
  // A second platform keeps its sign-in in the same file.
  Sandbox other;
  // The other sandbox signs in with the configuration directory of the first, so the login that
  // follows has to add its entry to an existing file instead of replacing it.
  RunResult first = runVesk({"login"}, other.Env({{"VESK_CONFIG_DIR", platform.ConfigDir()}}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  login(platform);

  std::string path = credentialsOf(platform);
  EXPECT_TRUE(hasMode(path, 0600));
  EXPECT_TRUE(hasMode(platform.ConfigDir(), 0700));
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"})
      << "a lock or temporary file was left behind";

  // The random parts are checked for their form, then fixed, so that the
  // layout is compared byte for byte.
  std::string text = readFile(path);
  // At least 20 characters that are valid in a URL must follow the prefix. A token of another form
  // is not replaced, and then the comparison of the whole text fails.
  text = std::regex_replace(text, std::regex("\"sbx_at_[A-Za-z0-9_-]{20,}\""), "\"AT\"");
  text = std::regex_replace(text, std::regex("\"sbx_rt_[A-Za-z0-9_-]{20,}\""), "\"RT\"");
  // A fraction of a second may be missing but must not end in a zero: .25Z is accepted, .250Z is
  // not. The zone is Z or an offset such as +02:00.
  text = std::regex_replace(
      text,
      std::regex("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*[1-9])?(Z|[+-][0-9]{2}:[0-9]{2})\""),
      "\"TIME\"");
  // Writes the entry that is expected for one sandbox. The client id cannot be known beforehand,
  // so it is taken from the code exchange the sandbox received, which also ties the stored id to
  // the one that was used.
  auto entry = [](const Sandbox& p) {
    auto exchanges = p.TokenRequests("authorization_code");
    std::string clientID = exchanges.empty() ? "none" : exchanges.back().FormValue("client_id");
    std::string a = p.Address();
    return "    \"" + a + "\": {\n" + "      \"client_id\": \"" + clientID + "\",\n" +
           "      \"access_token\": \"AT\",\n" + "      \"refresh_token\": \"RT\",\n" +
           "      \"expires_at\": \"TIME\",\n" +
           "      \"scope\": \"apps:read apps:write deploys:read deploys:write logs:read orgs:read\",\n" +
           "      \"token_endpoint\": \"" + a + "/oauth/token\",\n" +
           "      \"revocation_endpoint\": \"" + a + "/oauth/revoke\",\n" +
           "      \"email\": \"dev@example.com\"\n" + "    }";
  };
  // The hosts are expected in the order of their text, not of their ports: if two addresses differ
  // only in the port, 10000 comes before 9000. The ports differ between runs, so the order is
  // worked out here.
  bool platformFirst = platform.Address() < other.Address();
  EXPECT_EQ(text, "{\n  \"hosts\": {\n" + entry(platformFirst ? platform : other) + ",\n" +
                      entry(platformFirst ? other : platform) + "\n  }\n}\n");

  // The stored access token is the one the next command sends.
  platform.ClearRequests();
  RunResult orgs = runVesk({"call", "list_orgs"}, platform.Env());
  ASSERT_EQ(orgs.exitCode, 0) << orgs.err;
  EXPECT_EQ(platform.LastRequest().authorization,
            "Bearer " + storedField(path, platform.Address(), "access_token"));
}

TEST(SignInE2E, WhoamiTellsTheStoredSignIn) {
  Sandbox platform;
  login(platform);
  RunResult r = runVesk({"whoami"}, platform.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The match ends inside the heading of the table of organizations, so its columns and rows can
  // change without touching this test.
  EXPECT_THAT(r.out, StartsWith("host:    " + platform.Address() +
                                "\nuser:    dev@example.com\n"
                                "token:   signed in with vesk login, refreshed automatically (stored in " +
                                credentialsOf(platform) +
                                ")\n"
                                "access:  read and write\n"
                                "scopes:  apps:read apps:write deploys:read deploys:write logs:read orgs:read\n"
                                "\norgs:\n  SLUG "));
  EXPECT_EQ(r.err, "");

  RunResult quiet = runVesk({"whoami", "-q"}, platform.Env());
  EXPECT_EQ(quiet.out, "dev@example.com\n");
  // A stored sign-in exists as well, so this shows that VESK_TOKEN goes before it.
  RunResult env = runVesk({"whoami"}, platform.Env({{"VESK_TOKEN", kToken}}));
  EXPECT_THAT(env.out, HasSubstr("\ntoken:   from VESK_TOKEN\n"));
}

TEST(SignInE2E, AuthTokenRefreshesEachTime) {
  Sandbox platform;
  login(platform);
  std::string path = credentialsOf(platform);
  std::string before = storedField(path, platform.Address(), "access_token");

  RunResult one = runVesk({"auth", "token"}, platform.Env());
  RunResult two = runVesk({"auth", "token"}, platform.Env());
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_THAT(one.out, StartsWith("sbx_at_"));
  // Three tokens have to differ: the one from the login, the first printed and the second. The
  // last one printed must also be the one in the file, so a refresh is stored and not just shown.
  EXPECT_NE(one.out, two.out);
  EXPECT_NE(one.out, before + "\n");
  EXPECT_EQ(two.out, storedField(path, platform.Address(), "access_token") + "\n");
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 2u);

  // With VESK_TOKEN it is printed as it is, without a request.
  platform.ClearRequests();
  RunResult env = runVesk({"auth", "token"}, platform.Env({{"VESK_TOKEN", "t-from-env"}}));
  // The token is made up and the sandbox would not know it; it comes back unchanged because
  // nothing is asked of the platform.
  EXPECT_EQ(env.out, "t-from-env\n");
  EXPECT_THAT(platform.Requests(), IsEmpty());
}

TEST(SignInE2E, LogoutRevokesAndForgetsTheSignIn) {
  Sandbox platform;
  login(platform);
  std::string path = credentialsOf(platform);
  // Read before the logout, which removes the entry and with it the only copy on disk.
  std::string refresh = storedField(path, platform.Address(), "refresh_token");
  platform.ClearRequests();

  RunResult out = runVesk({"logout"}, platform.Env());
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "Signed out of " + platform.Address() + ".\n");
  EXPECT_EQ(out.err, "");
  auto revoked = platform.RequestsTo("/oauth/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].FormValue("token"), refresh);
  EXPECT_EQ(revoked[0].FormValue("token_type_hint"), "refresh_token");
  // The file stays, with an empty set of hosts, instead of being deleted.
  EXPECT_EQ(readFile(path), "{\n  \"hosts\": {}\n}\n");
  EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});

  platform.ClearRequests();
  RunResult again = runVesk({"logout"}, platform.Env());
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "Not signed in to " + platform.Address() + ".\n");
  // Signing out twice is no error, and without an entry there is nothing to revoke, so no request
  // goes out.
  EXPECT_THAT(platform.Requests(), IsEmpty());

  RunResult whoami = runVesk({"whoami"}, platform.Env());
  EXPECT_EQ(whoami.exitCode, 3);
  EXPECT_EQ(whoami.err, "Error: not signed in to " + platform.Address() + ". Run vesk login, or set VESK_TOKEN.\n");
}

TEST(SignInE2E, ASecondLoginReplacesTheEntryAndRevokesTheOldSignIn) {
  // The result must be the same whether or not the old sign-in can be revoked, since the new one
  // is already valid. Unlike logout, which warns in this situation, a second login says nothing
  // about it.
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the revocation fails" : "the revocation works");
    Sandbox platform;
    login(platform);
    std::string path = credentialsOf(platform);
    std::string oldRefresh = storedField(path, platform.Address(), "refresh_token");
    if (failing) platform.FailWith("/oauth/revoke", 500);
    platform.ClearRequests();
    RunResult r = runVesk({"login"}, platform.Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Could not")));
    EXPECT_EQ(r.out, "Signed in to " + platform.Address() + " as dev@example.com.\nAccess: read and write\n");
    auto revoked = platform.RequestsTo("/oauth/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].FormValue("token"), oldRefresh);
    // An empty string is what storedField gives when there is no such field, so both a lost entry
    // and an unchanged one fail here.
    EXPECT_THAT(storedField(path, platform.Address(), "refresh_token"), Not(::testing::AnyOf("", oldRefresh)));
  }
}

TEST(SignInE2E, LoginWithVeskTokenSetStillSignsInAndSaysSo) {
  Sandbox platform;
  RunResult r = runVesk({"login"}, platform.Env({{"VESK_TOKEN", "not-accepted-by-the-platform"}}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Note: VESK_TOKEN is set, so other commands keep using it until you unset it.\n"
                                "Opening your browser"));
  // whoami went out with the new sign-in, not with VESK_TOKEN.
  EXPECT_EQ(r.out, "Signed in to " + platform.Address() + " as dev@example.com.\nAccess: read and write\n");
  // The first whoami request is the one the login makes for its greeting. The value in VESK_TOKEN
  // would be refused, so using it would lose the name and the access line.
  EXPECT_EQ(platform.RequestsTo("whoami").at(0).authorization,
            "Bearer " + storedField(credentialsOf(platform), platform.Address(), "access_token"));
}

TEST(SignInE2E, LogoutWithoutARevocationEndpointSendsNothing) {
  Sandbox platform;
  login(platform);
  std::string path = credentialsOf(platform);
  // The pattern takes the line break in front, the indentation and the comma behind the field, so
  // what is left is still valid JSON. The assertion below makes sure that the field was really
  // found and removed.
  writeFile(path, std::regex_replace(readFile(path), std::regex("\n *\"revocation_endpoint\": \"[^\"]*\","), ""));
  ASSERT_EQ(storedField(path, platform.Address(), "revocation_endpoint"), "");
  platform.ClearRequests();
  RunResult r = runVesk({"logout"}, platform.Env());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Signed out of " + platform.Address() + ".\n");
  EXPECT_THAT(platform.Requests(), IsEmpty());
  EXPECT_EQ(readFile(path), "{\n  \"hosts\": {}\n}\n");
}

TEST(SignInE2E, LogoutWithAFailingRevocationWarnsAndStillForgets) {
  Sandbox platform;
  login(platform);
  platform.FailWith("/oauth/revoke", 500);
  RunResult r = runVesk({"logout"}, platform.Env());
  // The sign-in is forgotten locally whatever the platform answers, so the exit code stays 0 and
  // the failure is only a warning that tells where to disconnect by hand.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "Could not disconnect the CLI at " + platform.Address() +
                       " (HTTP 500); disconnect it under Settings, Agents.\n");
  EXPECT_EQ(r.out, "Signed out of " + platform.Address() + ".\n");
  EXPECT_EQ(readFile(credentialsOf(platform)), "{\n  \"hosts\": {}\n}\n");
}

TEST(SignInE2E, CallbackFailuresEndTheLoginWithoutStoringAnything) {
  struct Case {
    std::string name;
    sandbox::AuthorizeScript script;
    std::string error;  // the last line of standard error
  };
  // Makes a script in which everything but the fields set by the given function keeps its default,
  // so each case shows just what it changes. The parameter is generic because each lambda has a
  // type of its own.
  auto script = [](auto set) {
    sandbox::AuthorizeScript s;
    set(s);
    return s;
  };
  // The text {host} stands for an address that is not known yet: every case starts its own sandbox
  // later, and the loop puts the address in.
  std::vector<Case> cases = {
      {"a foreign issuer", script([](auto& s) { s.iss = "https://elsewhere.example"; }),
       "Error: signing in: the sign-in came back from \"https://elsewhere.example\" instead of \"{host}\"\n"},
      {"an OAuth error",
       script([](auto& s) {
         s.error = "access_denied";
         s.errorDescription = "The user said no";
       }),
       "Error: signing in: access_denied: The user said no\n"},
      {"no code", script([](auto& s) { s.noCode = true; }), "Error: signing in: the sign-in came back without a code\n"},
      // The receiver turns the stranger away and keeps waiting.
      {"a wrong state", script([](auto& s) { s.state = "not-the-state"; }),
       "Error: gave up waiting for the browser after 1s; run vesk login again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    platform.ScriptAuthorize(c.script);
    // Only the stranger's case waits for the whole time.
    bool waits = c.script.state.has_value();
    // The wrong state is the one case that should run into the time limit, so it gets 1 second.
    // The others get 30, which means that their error comes from the callback and not from the
    // limit.
    RunResult r = runVesk({"login", "--timeout", waits ? "1s" : "30s"}, platform.Env());
    EXPECT_EQ(r.exitCode, 1);
    std::string want = std::regex_replace(c.error, std::regex("\\{host\\}"), platform.Address());
    EXPECT_THAT(r.err, EndsWith("Waiting for you to allow the Vesk CLI...\n" + want));
    EXPECT_EQ(r.out, "");
    // No case may get as far as exchanging a code, whatever came back with the callback.
    EXPECT_THAT(platform.TokenRequests("authorization_code"), IsEmpty());
    EXPECT_THAT(namesIn(platform.ConfigDir()), Not(::testing::Contains("credentials.json")));
    EXPECT_THAT(namesIn(platform.ConfigDir()), Not(::testing::Contains("credentials.json.lock")));
  }
}

TEST(SignInE2E, AFailingStepOfTheSignInEndsItWithItsMessage) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> fault;
    std::string error;
  };
  // The cases follow the order of a sign-in: settings, registration, code exchange. Each breaks
  // one step while those before it still work, and the message names the step that failed.
  std::vector<Case> cases = {
      {"metadata", [](Sandbox& p) { p.FailWith("/.well-known/oauth-authorization-server", 500); },
       "Error: reading the sign-in settings of {host}: HTTP 500\n"},
      {"metadata that is not JSON",
       [](Sandbox& p) { p.Reply("/.well-known/oauth-authorization-server", 200, "<html>", "text/html", 1); },
       "Error: reading the sign-in settings of {host}: {host}/.well-known/oauth-authorization-server answered with "
       "something that is not JSON (HTTP 200)\n"},
      {"registration", [](Sandbox& p) { p.FailWith("/oauth/register", 500); }, "Error: registering the CLI: HTTP 500\n"},
      {"registration without a client id", [](Sandbox& p) { p.Reply("/oauth/register", 201, "{}"); },
       "Error: registering the CLI: no client_id in the answer\n"},
      {"code exchange", [](Sandbox& p) { p.RefuseTokens(1, "invalid_grant"); }, "Error: signing in: invalid_grant\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    c.fault(platform);
    RunResult r = runVesk({"login", "--timeout", "5s"}, platform.Env());
    EXPECT_EQ(r.exitCode, 1);
    std::string want = std::regex_replace(c.error, std::regex("\\{host\\}"), platform.Address());
    EXPECT_THAT(r.err, EndsWith(want));
    // The message has to stay on one line, even where it passes on what the platform answered.
    EXPECT_EQ(countLines(r.err.substr(r.err.rfind("Error: "))), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(namesIn(platform.ConfigDir()), IsEmpty());
  }

  // Another address of the same platform is refused with the one to use.
  Sandbox platform;
  // The name localhost reaches the same server, but the issuer in its settings is the other
  // address. The two are compared as text, so the login is refused although the connection works.
  // Standard error is compared in full, so no browser is announced first.
  std::string alias = "http://localhost:" + std::to_string(platform.Port());
  RunResult r = runVesk({"login"}, platform.Env({{"VESK_HOST", alias}}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: " + alias + " says its issuer is \"" + platform.Address() + "\"; use --host " +
                       platform.Address() + "\n");
}

TEST(SignInE2E, AFailingWhoamiShortensTheGreeting) {
  Sandbox platform;
  // The tokens are already there when whoami fails. The login therefore succeeds, but with no
  // account name in the greeting and no email in the stored entry.
  platform.ReplyProblem("whoami", 404, "not_found", "no such tool here");
  RunResult r = runVesk({"login"}, platform.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Signed in to " + platform.Address() + ".\n");
  std::string path = credentialsOf(platform);
  EXPECT_THAT(storedField(path, platform.Address(), "access_token"), StartsWith("sbx_at_"));
  EXPECT_THAT(readFile(path), Not(HasSubstr("\"email\"")));
}

TEST(SignInE2E, GivesUpWhenTheBrowserNeverComesBack) {
  Sandbox platform;
  // /bin/true exits successfully without visiting the address, which to vesk looks like a browser
  // that was opened and then never came back.
  RunResult r = runVesk({"login", "--timeout", "1s"}, platform.Env({{"VESK_BROWSER", "/bin/true"}}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, EndsWith("\nError: gave up waiting for the browser after 1s; run vesk login again\n"));
  EXPECT_THAT(r.err, StartsWith("Opening your browser to sign in to " + platform.Address() +
                                ".\nIf it does not open, visit:\n\n  " + platform.Address() + "/oauth/authorize?"));
  // A mode of -1 means that there is no such file.
  EXPECT_EQ(modeOf(credentialsOf(platform)), -1);
}

TEST(SignInE2E, NoBrowserPrintsAnAddressThatCompletesTheSignIn) {
  Sandbox platform;
  std::string log = platform.Root() + "/browser.log";
  std::string errFile = platform.Root() + "/login.err";
  // The shell sends vesk's standard error to a file the test reads while
  // vesk waits; a browser would fail the test by writing to the log.
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errFile};
  // The argument "sh" before the file becomes $0 of the script, so the file is $1. After the
  // shift, "$@" is exactly the command line of vesk, with its quoting intact.
  for (auto& a : VeskArgv({"login", "--no-browser", "--timeout", "30s"})) argv.push_back(std::move(a));
  auto p = Process::Start(argv, ForVesk(platform.Env({{"VESK_FAKE_BROWSER_LOG", log}})));
  std::string err;
  // Waits up to 1000 times 10 milliseconds, about 10 seconds, which is well within the 30 seconds
  // vesk itself waits. If the text never comes, the match below fails and shows what was written.
  for (int i = 0; i < 1000 && err.find("Waiting for you") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err = readFile(errFile);
  }
  std::smatch m;
  // The address must stand alone on its line without spaces, so that it can be copied. The pattern
  // covers the text from its beginning to its end, so any extra output fails the test.
  ASSERT_TRUE(std::regex_search(err, m,
                                std::regex("^Open this address in a browser to sign in to ([^\n]*):\n\n  ([^\n ]+)\n\n"
                                           "Waiting for you to allow the Vesk CLI...\n$")))
      << err;
  EXPECT_EQ(m[1].str(), platform.Address());
  std::string address = m[2].str();
  EXPECT_THAT(address, StartsWith(platform.Address() + "/oauth/authorize?"));
  EXPECT_EQ(modeOf(log), -1) << "a browser was started";

  // The test plays the person here: it opens the printed address while vesk is still waiting, and
  // the callback then lets the process finish. Waiting for vesk first would last until its time
  // limit.
  RunResult browser = runProgram({NativeFakeBrowser(), address}, platform.Env());
  EXPECT_EQ(browser.exitCode, 0) << browser.err;
  RunResult r = p->Wait();
  EXPECT_EQ(r.exitCode, 0) << readFile(errFile);
  EXPECT_EQ(r.out, "Signed in to " + platform.Address() + " as dev@example.com.\nAccess: read and write\n");
  EXPECT_THAT(storedField(credentialsOf(platform), platform.Address(), "access_token"), StartsWith("sbx_at_"));
}

// What decides is the answer of the token endpoint. An OAuth refusal means that the sign-in is
// over: it is removed and the exit code is 3. An HTTP 500 or an unusable answer may pass, so the
// sign-in is kept and the exit code is 1.
TEST(SignInE2E, ARefusedRefreshForgetsTheSignInAndAFailedOneKeepsIt) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> fault;
    int exitCode;
    std::string err;
    bool kept;
  };
  std::vector<Case> cases = {
      {"invalid_grant", [](Sandbox& p) { p.RefuseTokens(1, "invalid_grant"); }, 3,
       "Error: your sign-in to {host} expired or was disconnected. Run vesk login.\n", false},
      {"invalid_client", [](Sandbox& p) { p.RefuseTokens(1, "invalid_client"); }, 3,
       "Error: your sign-in to {host} expired or was disconnected. Run vesk login.\n", false},
      {"HTTP 500", [](Sandbox& p) { p.FailWith("/oauth/token", 500); }, 1,
       "Error: refreshing the sign-in to {host}: HTTP 500\n", true},
      {"an empty answer", [](Sandbox& p) { p.Reply("/oauth/token", 200, "", "application/json", 1); }, 1,
       "Error: refreshing the sign-in to {host}: {host}/oauth/token answered with something that is not JSON "
       "(HTTP 200)\n",
       true},
      {"no access token",
       [](Sandbox& p) { p.Reply("/oauth/token", 200, R"({"token_type":"Bearer"})", "application/json", 1); }, 1,
       "Error: refreshing the sign-in to {host}: the token endpoint returned no access token\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    Sandbox other;  // its entry in the same file must survive
    ASSERT_EQ(runVesk({"login"}, other.Env({{"VESK_CONFIG_DIR", platform.ConfigDir()}})).exitCode, 0);
    // Must be set before the login, because it applies to the token handed out there. The next
    // command then has to refresh before it can call anything.
    platform.SetTokenTTL(std::chrono::seconds(0));  // the stored token is due at once
    login(platform);
    std::string path = credentialsOf(platform);
    std::string refresh = storedField(path, platform.Address(), "refresh_token");
    c.fault(platform);
    platform.ClearRequests();

    RunResult r = runVesk({"call", "list_orgs"}, platform.Env());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, std::regex_replace(c.err, std::regex("\\{host\\}"), platform.Address()));
    EXPECT_EQ(r.out, "");
    // One request means that a failed refresh is not tried again within the same command, and the
    // tool itself is not called without a fresh token.
    EXPECT_EQ(platform.RequestsTo("/oauth/token").size(), 1u);
    EXPECT_THAT(platform.RequestsTo("list_orgs"), IsEmpty());
    // After a refusal the entry is gone and the field reads as empty; otherwise the old refresh
    // token must still be there for the next attempt.
    EXPECT_EQ(storedField(path, platform.Address(), "refresh_token"), c.kept ? refresh : "");
    EXPECT_THAT(storedField(path, other.Address(), "access_token"), StartsWith("sbx_at_"));
    EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});
  }
}

// A 401 on a stored sign-in leads to one refresh and one more call. If that is refused too, vesk
// gives up with exit code 3, so there is no endless loop. A token from VESK_TOKEN cannot be
// refreshed and gets a single call.
TEST(SignInE2E, ARefusedTokenIsRefreshedOnceAtMost) {
  struct Case {
    std::string name;
    bool envToken;
    int refusals;  // how many answers are 401
    size_t calls, refreshes;
    std::string err;  // empty: the call succeeds
  };
  for (const Case& c : std::vector<Case>{
           {"stored sign-in, refused twice", false, 0, 2, 1,
            "Error: the token was revoked\nRun vesk login to sign in again.\n"},
           {"stored sign-in, refused once", false, 1, 2, 1, ""},
           {"VESK_TOKEN", true, 0, 1, 0,
            "Error: the token was revoked\n"
            "The token in VESK_TOKEN was refused; it may have expired or been disconnected.\n"},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    login(platform);
    // A count of 0 sets no limit: in the first case both calls are refused. With 1, the first call
    // is refused and the repeated one is answered by the sandbox.
    platform.ReplyProblem("list_orgs", 401, "invalid_token", "the token was revoked", c.refusals);
    platform.ClearRequests();
    Environment env = c.envToken ? platform.Env({{"VESK_TOKEN", kToken}}) : platform.Env();
    RunResult r = runVesk({"call", "list_orgs"}, env);
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 3);
    EXPECT_EQ(r.err, c.err);
    if (c.err.empty()) {
      EXPECT_THAT(r.out, HasSubstr("acme"));
    }
    EXPECT_EQ(platform.RequestsTo("list_orgs").size(), c.calls);
    EXPECT_EQ(platform.TokenRequests("refresh_token").size(), c.refreshes);
    if (!c.envToken) {
      // The retry carried the refreshed token, which was stored.
      auto calls = platform.RequestsTo("list_orgs");
      EXPECT_NE(calls.at(0).authorization, calls.at(1).authorization);
      EXPECT_EQ(calls.at(1).authorization,
                "Bearer " + storedField(credentialsOf(platform), platform.Address(), "access_token"));
    }
  }
}

TEST(SignInE2E, AnUnusableCredentialsFileIsReportedAndLeftAsItIs) {
  struct Case {
    std::string name;
    bool directory;  // a directory in the file's place, else this text
    std::string content, error;
  };
  // Cut off in the middle of an object, like a file that was only partly written.
  const std::string damaged = "{\"hosts\": {\"http://a\": ";
  for (const Case& c : std::vector<Case>{
           {"not JSON", false, damaged, "{path} is not valid JSON; remove it and run vesk login: "},
           {"a directory", true, "", "read {path}: is a directory"},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    std::string path = credentialsOf(platform);
    // For the directory case this creates credentials.json itself as a directory; for the other
    // just the directory around it, so that the damaged file can be written there.
    std::filesystem::create_directories(c.directory ? path : platform.ConfigDir());
    if (!c.directory) writeFile(path, c.content);
    std::string want = "Error: " + std::regex_replace(c.error, std::regex("\\{path\\}"), path);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"login"}, {"whoami"}, {"auth", "token"}, {"logout"}, {"call", "list_orgs"}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = runVesk(args, platform.Env());
      EXPECT_EQ(r.exitCode, 1);
      // The login may print other lines before its error, so the last line that starts with
      // "Error: " is cut out. If the error is the very first line, there is no newline in front of
      // it and the text is taken from position 0.
      size_t at = r.err.rfind("\nError: ");
      std::string last = r.err.substr(at == std::string::npos ? 0 : at + 1);
      EXPECT_THAT(last, StartsWith(want)) << r.err;
      EXPECT_EQ(countLines(last), 1) << r.err;
      if (!c.directory) {
        EXPECT_EQ(readFile(path), damaged);
      }
      // None of the commands may leave a lock behind, nor replace or remove what stands in the
      // file's place, not even login and logout, which would normally write it.
      EXPECT_EQ(namesIn(platform.ConfigDir()), std::set<std::string>{"credentials.json"});
    }
  }
}

TEST(SignInE2E, EveryFileAndDirectoryMadeIsTheOwnersAlone) {
  Sandbox platform;
  // Several levels are missing in both paths, so the directories made on the way are checked as
  // well as the last ones.
  std::string config = platform.Root() + "/deep/er/config", cache = platform.Root() + "/deep/est/cache";
  Environment env = platform.Env({{"VESK_CONFIG_DIR", config}, {"VESK_CACHE_DIR", cache}});
  ASSERT_EQ(runVesk({"login"}, env).exitCode, 0);
  ASSERT_EQ(runVesk({"apps", "use", "shop"}, env).exitCode, 0);
  for (const std::string& dir : {platform.Root() + "/deep/er", config, platform.Root() + "/deep/est", cache}) {
    EXPECT_TRUE(hasMode(dir, 0700));
  }
  EXPECT_EQ(namesIn(config), (std::set<std::string>{"context.json", "credentials.json"}));
  for (const std::string& name : namesIn(config)) EXPECT_TRUE(hasMode(config + "/" + name, 0600));
  ASSERT_EQ(namesIn(cache).size(), 2u);  // the catalog and its index
  for (const std::string& name : namesIn(cache)) EXPECT_TRUE(hasMode(cache + "/" + name, 0600));
}

// Runs vesk with its standard error in a file, so that the test can follow
// it while vesk waits.
std::unique_ptr<Process> startWatched(const std::vector<std::string>& args, const Environment& env,
                                      const std::string& errFile) {
  // Because of exec, vesk takes the place of the shell under the same process id. A signal sent to
  // the process therefore reaches vesk directly and not a shell in front of it.
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errFile};
  for (auto& a : VeskArgv(args)) argv.push_back(std::move(a));
  return Process::Start(argv, ForVesk(env));
}

// Asks again every 5 milliseconds for up to 2000 rounds, so for about 10 seconds, and returns as
// soon as the condition holds. The condition is tested before the first pause.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(SignInE2E, AnInterruptEndsTheWaitsWithoutLeavingAnythingBehind) {
  {
    SCOPED_TRACE("waiting for the browser");
    Sandbox platform;
    std::string errFile = platform.Root() + "/login.err";
    auto p = startWatched({"login"}, platform.Env({{"VESK_BROWSER", "/bin/true"}}), errFile);
    // The signal may only be sent once vesk is waiting; an earlier one could hit it before the
    // message that is compared below.
    ASSERT_TRUE(eventually([&] { return readFile(errFile).find("Waiting for you") != std::string::npos; }));
    p->Signal(SIGINT);
    RunResult r = p->Wait();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(readFile(errFile), EndsWith("Waiting for you to allow the Vesk CLI...\nCancelled; nothing was changed.\n"));
    EXPECT_THAT(namesIn(platform.ConfigDir()), IsEmpty());
  }
  {
    SCOPED_TRACE("waiting for the lock");
    Sandbox platform;
    // The token from the login is due at once, so the next call needs a refresh, and the refresh
    // is what has to wait for the lock.
    platform.SetTokenTTL(std::chrono::seconds(0));
    login(platform);
    std::string path = credentialsOf(platform);
    std::string before = readFile(path);
    writeFile(path + ".lock", "");  // held by a live process
    platform.ClearRequests();
    std::string errFile = platform.Root() + "/call.err";
    auto p = startWatched({"call", "list_orgs"}, platform.Env(), errFile);
    // The catalog is loaded before the token is asked for.
    ASSERT_TRUE(eventually([&] { return !platform.RequestsTo("/api/v1/tools").empty(); }));
    // Most likely in the lock wait by now; an interrupt anywhere else ends the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p->Signal(SIGINT);
    RunResult r = p->Wait();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(errFile), "Cancelled; nothing was changed.\n");
    EXPECT_EQ(readFile(path), before);
    // The lock was put there by the test, not by vesk, so an interrupted vesk has to leave it in
    // place.
    EXPECT_EQ(namesIn(platform.ConfigDir()), (std::set<std::string>{"credentials.json", "credentials.json.lock"}));
    EXPECT_THAT(platform.TokenRequests("refresh_token"), IsEmpty());
  }
}

TEST(SignInE2E, NoFailureShowsATokenOrTheCode) {
  Sandbox platform;
  platform.SetTokenTTL(std::chrono::seconds(0));
  RunResult signIn = runVesk({"login"}, platform.Env({{"VESK_DEBUG", "api"}}));
  ASSERT_EQ(signIn.exitCode, 0) << signIn.err;
  std::string path = credentialsOf(platform);
  // Copied now, because the refreshes below replace these values and the logout removes them.
  std::vector<std::string> secrets = {
      storedField(path, platform.Address(), "access_token"),
      storedField(path, platform.Address(), "refresh_token"),
      platform.TokenRequests("authorization_code").at(0).FormValue("code"),
  };
  std::vector<std::string> errors = {signIn.err};

  // Both outputs are collected for the search at the end. The runs print a debug log of the API,
  // where a token would most easily slip through.
  auto run = [&](std::vector<std::string> args, int wantExit) {
    RunResult r = runVesk(args, platform.Env({{"VESK_DEBUG", "api"}}));
    EXPECT_EQ(r.exitCode, wantExit) << r.err;
    errors.push_back(r.err + r.out);
  };
  platform.FailWith("/oauth/token", 500);
  run({"call", "list_orgs"}, 1);  // the refresh fails
  // A bare 400 is not taken as the end of the sign-in: the exit code is 1 instead of 3, and the
  // next command can still use the stored entry.
  platform.FailWith("/oauth/token", 400, 1);
  run({"auth", "token"}, 1);
  platform.ReplyProblem("list_orgs", 401, "invalid_token", "the token was revoked");
  run({"call", "list_orgs"}, 3);  // refused, refreshed once, refused again
  // The successful refresh has stored new tokens. They have to be read before the logout, which
  // empties the file, and the logout is also a run in which they could show up.
  secrets.push_back(storedField(path, platform.Address(), "access_token"));
  secrets.push_back(storedField(path, platform.Address(), "refresh_token"));
  platform.FailWith("/oauth/revoke", 503);
  run({"logout"}, 0);

  for (const std::string& secret : secrets) {
    // An empty secret is contained in every text and a very short one could turn up by chance, so
    // a field that could not be read has to fail here with a clear reason.
    ASSERT_GE(secret.size(), 8u);
    for (const std::string& text : errors) EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace vesk::e2e
