// What a person meets first: what an interrupt reports, groups and help
// that refuse stray words, suggestions, wide characters in tables, the
// notice while a retry waits, and the environment's own help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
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

// The list is taken by value so that the token can be added to it and the whole moved into Env;
// what a caller passes in extra stands before the token.
Environment withToken(const Sandbox& platform, std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("VESK_TOKEN", kToken);
  return platform.Env(std::move(extra));
}

// Waits until the sandbox has read a request for target.
bool waitForRequest(const Sandbox& platform, std::string_view target) {
  // Up to 3000 pauses of 10 ms give a limit of about 30 seconds, but the loop ends as soon as a
  // request shows up. The query after the loop looks once more, so a request read during the last
  // pause still counts.
  for (int i = 0; i < 3000 && platform.RequestsTo(target).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !platform.RequestsTo(target).empty();
}

// Each case holds back one request at the sandbox, waits until that request has been read and only
// then sends SIGINT, so the moment of the interrupt is fixed by what the platform has seen and not
// by a guess at timing.
TEST(InterruptE2E, SaysWhetherTheChangeMayHaveBeenMade) {
  struct Case {
    std::string name;
    std::string delayed;  // the request the interrupt comes during
    std::vector<std::string> args;
    // Compared in full. Where a change may have been made, the message names a command that
    // repeats only the flags needed to look: the delete keeps --org, and the create keeps --org
    // and --app but drops --name and --branch.
    std::string err;
    // Counts delete_app alone, so it is false for the create case too, although that case's own
    // request was sent.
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
    // Shorter than the 30 second delay, so a client that ignored the signal would show up as timed
    // out instead of ending normally once the late answer came.
    options.timeout = std::chrono::seconds(25);
    auto p = startVesk(c.args, withToken(platform), "", options);
    // A signal sent before this point could arrive ahead of the request and turn an "after the
    // request" case into a "before" one. On failure the whole test ends, and the remaining cases
    // don't run.
    ASSERT_TRUE(waitForRequest(platform, c.delayed));
    p->Signal(SIGINT);
    RunResult r = p->Wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // In the lookup case this shows that the interrupt also stopped the step that was to follow:
    // list_apps was read, but no delete came after it.
    EXPECT_EQ(platform.RequestsTo("delete_app").size(), c.deleteSent ? 1u : 0u);
  }
}

// Ctrl-C and a plain "n" must end alike: exit code 1, the same sentence and no delete request.
// --yes is left out here, since the question is what is being tested.
TEST(InterruptE2E, CtrlCEndsAConfirmationQuestionAtOnce) {
  struct Case {
    std::string name;
    std::string keys;
  };
  for (const Case& c : {Case{"Ctrl-C", "\x03"}, Case{"declined", "n\r"}}) {
    SCOPED_TRACE(c.name);
    Sandbox platform;
    auto t = Pty::Start({VeskBinary(), "apps", "delete", "api", "--org", "acme"}, withToken(platform));
    // The key is written only once the question is on the screen, so it reaches the program while
    // that is waiting for an answer.
    ASSERT_TRUE(t->Expect("This cannot be undone. Continue? [y/N] ")) << t->Output();
    // Nothing but the key: no Enter follows the interrupt.
    t->Write(c.keys);
    RunResult r = t->Wait();
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // The terminal turns the newline into \r\n; the piped runs above see the same sentence with a
    // bare \n.
    EXPECT_THAT(t->Rest(), HasSubstr("Cancelled; nothing was changed.\r\n"));
    EXPECT_TRUE(platform.RequestsTo("delete_app").empty());
  }
}

// Three runs meet one failed list_orgs each, and all must still end with 0: the notice belongs to
// the first, on a terminal in the human form, and must be absent with -o json and when the output
// is piped.
TEST(RetryNoticeE2E, ShownOnATerminalInTheHumanFormOnly) {
  {
    Sandbox platform;
    platform.FailWith("list_orgs", 429, 1, "1");
    auto t = Pty::Start({VeskBinary(), "orgs", "list"}, withToken(platform));
    EXPECT_TRUE(t->Expect("The platform is busy; trying again in 1 s (Ctrl-C to stop)\r\n")) << t->Output();
    RunResult r = t->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The list itself follows the notice, so the retry did go through and its answer was printed.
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
  // An exact comparison with nothing: a script that reads the error stream sees no trace of a
  // retry that worked.
  EXPECT_EQ(piped.err, "");
}

// A stray word is a usage error with exit code 2, unlike the 1 of a cancelled run, and leaves
// standard output empty. Suggestions are expected in alphabetical order, not nearest first: for
// "lst", "list" is one added letter away while "get" and "use" are two replaced letters away, yet
// "get" comes first.
TEST(StrayWordsE2E, GroupsAndHelpRefuseWhatNamesNoCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The leading newline does two jobs: after a bare error it ends that line, and after the
  // suggestions, which already end in a newline, it makes the blank line before the hint.
  const std::string hint = "\nRun with --help for usage.\n";
  for (const Case& c : {
           Case{{"auth", "status"}, "Error: unknown command \"status\" for \"vesk auth\"" + hint},
           Case{{"auth", "tokn"}, "Error: unknown command \"tokn\" for \"vesk auth\"\n\nDid you mean this?\n\ttoken\n" + hint},
           Case{{"apps", "lst"}, "Error: unknown command \"lst\" for \"vesk apps\"\n\nDid you mean this?\n\tget\n\tlist\n\tuse\n" + hint},
           Case{{"help", "nosuch"}, "Error: unknown command \"nosuch\" for \"vesk\"" + hint},
           Case{{"help", "auth", "tokn"},
                "Error: unknown command \"tokn\" for \"vesk auth\"\n\nDid you mean this?\n\ttoken\n" + hint},
       }) {
    // Needs at least two words in each case; a third, as in "help auth tokn", is not part of the
    // label.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Sandbox platform;
    RunResult r = runVesk(c.args, withToken(platform));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  Sandbox platform;
  // The counterpart to the cases above: a group with no word after it prints its help to standard
  // output and succeeds.
  RunResult group = runVesk({"auth"}, withToken(platform));
  EXPECT_EQ(group.exitCode, 0);
  EXPECT_THAT(group.out, StartsWith("Work with the CLI's sign-in"));
}

TEST(HelpE2E, TheEnvironmentTopicNamesEveryVariable) {
  Sandbox platform;
  RunResult r = runVesk({"help", "environment"}, withToken(platform));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("The environment variables that vesk reads:\n\n"));
  std::vector<std::string_view> names = {"VESK_HOST",    "VESK_TOKEN", "VESK_ORG",      "VESK_APP",
                                          "VESK_CONFIG_DIR", "VESK_CACHE_DIR", "VESK_BROWSER", "BROWSER",
                                          "VESK_DEBUG",   "HTTPS_PROXY", "HTTP_PROXY",    "NO_PROXY",
                                          "SSL_CERT_FILE", "SSL_CERT_DIR"};
  // The user directories are Windows' for vesk.exe.
  for (std::string_view name : UnderRunner() ? std::vector<std::string_view>{"AppData", "LocalAppData"}
                                             : std::vector<std::string_view>{"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
    // Only the names for the system vesk was built for are added, so the loop below doesn't ask
    // one build for the other's directories.
    names.push_back(name);
  }
  for (std::string_view name : names) {
    // The newline and two spaces in front and the space behind pin the whole name at the start of
    // an entry; without them the entry for VESK_BROWSER would also pass for BROWSER.
    EXPECT_THAT(r.out, HasSubstr("\n  " + std::string(name) + " ")) << name;
  }
  EXPECT_THAT(r.out, HasSubstr("  organization  --org, then VESK_ORG, then the one remembered by vesk orgs use\n"));
  RunResult root = runVesk({"--help"}, withToken(platform));
  EXPECT_THAT(root.out, HasSubstr("Additional help topics:\n  vesk environment"));
}

// 東京 is two characters, six bytes and four terminal columns, as wide as "acme", so both must be
// followed by exactly two spaces. Padding by bytes would put four spaces after "acme", and padding
// by characters would put four after 東京.
TEST(TablesE2E, WideCharactersKeepTheirColumns) {
  Sandbox platform;
  platform.Reply("list_orgs", R"({"items":[{"slug":"東京","name":"Tōkyō shop"},{"slug":"acme","name":"Acme"}]})");
  RunResult r = runVesk({"orgs", "list"}, withToken(platform));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("東京  "));
  // Every line's second column starts at the same terminal column.
  std::vector<std::string> lines;
  for (size_t start = 0; start < r.out.size();) {
    size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  // A heading and the two organizations; the indexes below rely on this count.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // If the name were missing, find would give npos and substr the whole line, so the comparison
  // would still fail rather than pass by accident.
  EXPECT_EQ(lines[1].substr(0, lines[1].find("Tōkyō")), "東京  ") << r.out;
  EXPECT_EQ(lines[2].substr(0, lines[2].find("Acme")), "acme  ") << r.out;
}

// Completion in the real shells, through the scripts vesk prints: the
// shell, vesk and the sandbox, as a person's Tab meets them.
class ShellsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform_.Root() + "/shell";
    std::filesystem::create_directories(dir_);
    // The scripts call plain "vesk"; run puts this directory first in PATH, so the link leads them
    // to the binary under test and not to an installed one.
    std::filesystem::create_symlink(VeskBinary(), dir_ + "/vesk");
    // Bait for the shells' own file name completion: the scripts run in this directory, so a
    // fallback to files would offer notes.txt where the tests expect nothing.
    writeFile(dir_ + "/notes.txt", "x");
  }
  // Looks only in /usr/bin, the same place the tests start the shells from; a shell installed
  // elsewhere counts as missing and its test is skipped.
  bool have(const std::string& shell) { return ::access(("/usr/bin/" + shell).c_str(), X_OK) == 0; }

  // "line=>offers" per line, as the script printed them.
  std::map<std::string, std::string> run(std::vector<std::string> argv, const std::string& script) {
    writeFile(dir_ + "/script", script);
    argv.push_back(dir_ + "/script");
    // HOME is the test's directory, which keeps the user's own startup files and settings out of
    // it, and VESK_ORG supplies the organization that the typed lines leave out.
    Environment env = withToken(platform_, {{"PATH", dir_ + ":/usr/bin:/bin"}, {"HOME", dir_}, {"VESK_ORG", "acme"}});
    RunOptions options;
    options.dir = dir_;
    RunResult r = runProgram(argv, env, "", options);
    // EXPECT and not ASSERT, because GoogleTest's fatal checks can be used only in functions that
    // return void.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> got;
    for (size_t start = 0; start < r.out.size();) {
      size_t end = r.out.find('\n', start);
      // A last line without a newline ends where the output ends; with npos left in place, end + 1
      // would wrap round to 0 and the loop would start again.
      if (end == std::string::npos) end = r.out.size();
      std::string line = r.out.substr(start, end - start);
      // Lines without an arrow are passed over, so other output of the shell does no harm. The
      // split is at the first arrow: "vesk orgs use g=>globex" gives the key "vesk orgs use g" and
      // the value "globex".
      if (size_t arrow = line.find("=>"); arrow != std::string::npos) got[line.substr(0, arrow)] = line.substr(arrow + 2);
      start = end + 1;
    }
    return got;
  }
  // Walks the wanted lines only, so extra answers go unnoticed. A line with no answer differs from
  // one with an empty offer: the first ends the check at once, the second is compared like any
  // other.
  void check(const std::map<std::string, std::string>& got, const std::vector<std::pair<std::string, std::string>>& want) {
    for (const auto& [line, offers] : want) {
      auto it = got.find(line);
      ASSERT_NE(it, got.end()) << "no answer for " << line;
      EXPECT_EQ(it->second, offers) << line;
    }
  }

  // The lines typed up to the cursor.
  const std::vector<std::string> kLines = {
      "vesk -o ",                                      // the forms, in their order
      "vesk orgs get ",                                // names of organizations from the platform
      "vesk apps get b",                               // names of apps, as far as typed
      "vesk tracks get --app shop m",                  // names of tracks of that app
      "vesk services update web --app shop --protocols http,",  // after a comma in a list
      "vesk apps list --limit ",                       // no file names for a value
      "vesk orgs use g",                               // names for the use commands too
      "vesk whoami ",                                  // no file names for a built-in
  };
  std::string quotedLines() {
    std::string s;
    // Single quotes keep the trailing space, which tells a finished word from one still being
    // typed. A line in kLines must therefore not contain a single quote itself.
    for (const std::string& l : kLines) s += " '" + l + "'";
    return s;
  }

  Sandbox platform_;
  std::string dir_;
};

TEST_F(ShellsE2E, Bash) {
  if (!have("bash")) GTEST_SKIP() << "no bash";
  std::string script = R"(source <(vesk completion bash)
compopt() { opts+="$* "; }
t() {
  local line=$1; shift
  COMP_LINE=$line; COMP_POINT=${#line}; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=(); opts=
  __vesk_complete
  local IFS='|'
  echo "$line=>${opts}${COMPREPLY[*]}"
}
t 'vesk -o ' vesk -o ''
t 'vesk orgs get ' vesk orgs get ''
t 'vesk apps get b' vesk apps get b
t 'vesk tracks get --app shop m' vesk tracks get --app shop m
t 'vesk services update web --app shop --protocols http,' vesk services update web --app shop --protocols http,
t 'vesk apps list --limit ' vesk apps list --limit ''
t 'vesk orgs use g' vesk orgs use g
t 'vesk whoami ' vesk whoami ''
)";
  // Several names come padded and with descriptions, but a single match comes bare, since bash
  // would insert the description into the command line. "+o default " with nothing after it means
  // that file names were switched off and nothing was offered.
  check(run({"/usr/bin/bash", "--norc", "--noprofile"}, script),
        {{"vesk -o ", "-o nosort +o default table|json|yaml|name"},
         {"vesk orgs get ", "+o default acme    (Acme Inc)|globex  (Globex)|dev     (Dev Example)"},
         {"vesk apps get b", "+o default blog"},
         {"vesk tracks get --app shop m", "+o default main"},
         {"vesk services update web --app shop --protocols http,",
          "-o nosort +o default http,http2|http,grpc|http,tcp"},
         {"vesk apps list --limit ", "+o default "},
         {"vesk orgs use g", "+o default globex"},
         {"vesk whoami ", "+o default "}});
}

TEST_F(ShellsE2E, Zsh) {
  if (!have("zsh")) GTEST_SKIP() << "no zsh";
  // Drives an interactive zsh in a pseudo terminal. The wrapped compadd prints its matches between
  // << and >>, and the wrapped _vesk prints DONE when it returns. DONE and STARTED are written in
  // split quotes so that the echo of the typed command can't be taken for the marker. The entry
  // before DONE holds the last matches, and is empty if there were none; Ctrl-U then clears the
  // line for the next round.
  std::string script = R"(zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z 'autoload -U compinit; compinit -u -D; source <(vesk completion zsh)'
zpty -w z 'compadd() { local -a h; builtin compadd -O h "$@"; (( ${#h} )) && print -r -- "<<${(j:|:)h}>>"; builtin compadd "$@"; }'
zpty -w z 'functions[_vesk_asked]=$functions[_vesk]; _vesk() { _vesk_asked "$@"; print -r -- "<<DO""NE>>"; }'
zpty -w z "print START''ED"
zpty -r z out '*STARTED*'
for line in)" + quotedLines() + R"(; do
  zpty -w -n z "$line"$'\t'
  zpty -r z out '*<<DONE>>*'
  hits=(${(M)${(f)out}:#*<<*>>*})
  h=${hits[-2]}
  print -r -- "$line=>${${h##*<<}%%>>*}"
  zpty -w -n z $'\C-u'
done
zpty -d z
)";
  check(run({"/usr/bin/zsh", "-f"}, script),
        {{"vesk -o ", "table|json|yaml|name"},
         {"vesk orgs get ", "acme|globex|dev"},
         {"vesk apps get b", "blog"},
         {"vesk tracks get --app shop m", "main"},
         {"vesk services update web --app shop --protocols http,", "http,http2|http,grpc|http,tcp"},
         {"vesk apps list --limit ", ""},
         {"vesk orgs use g", "globex"},
         {"vesk whoami ", ""}});
}

TEST_F(ShellsE2E, Fish) {
  if (!have("fish")) GTEST_SKIP() << "no fish";
  // complete -C prints the candidates for a line without a terminal, one per line with a tab
  // before the description; the tab becomes a space and the candidates are joined with "|".
  std::string script = R"(vesk completion fish | source
for line in)" + quotedLines() + R"(
  set -l offers (complete -C "$line" | string replace \t ' ')
  set -l joined (string join '|' -- $offers)
  echo "$line=>$joined"
end
)";
  // Unlike in the other two shells, organizations come in alphabetical order, with dev before
  // globex, and a single match keeps its description. The output forms still keep their own order.
  check(run({"/usr/bin/fish", "--no-config"}, script),
        {{"vesk -o ", "table|json|yaml|name"},
         {"vesk orgs get ", "acme Acme Inc|dev Dev Example|globex Globex"},
         {"vesk apps get b", "blog Blog"},
         {"vesk tracks get --app shop m", "main"},
         {"vesk services update web --app shop --protocols http,", "http,http2|http,grpc|http,tcp"},
         {"vesk apps list --limit ", ""},
         {"vesk orgs use g", "globex Globex"},
         {"vesk whoami ", ""}});
}

TEST(CompletionE2E, ASlowListOffersNothingWithinTheBoundAndIsNotKept) {
  Sandbox platform;
  Environment env = withToken(platform, {{"VESK_ORG", "acme"}});
  // Fetch the catalog first, so that only the list is slow.
  ASSERT_EQ(runVesk({"__complete", "apps", ""}, env).exitCode, 0);
  platform.Hang("list_apps", 0);
  RunOptions options;
  options.timeout = std::chrono::seconds(20);  // the bound is half a second; the client's own limit two minutes
  RunResult r = runVesk({"__complete", "apps", "get", ""}, env, "", options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ":4\n");
  // Had the empty answer been stored, later Tabs would go on offering nothing even after the
  // platform had recovered.
  EXPECT_THAT(namesIn(platform.CacheDir()), Not(::testing::Contains(::testing::StartsWith("complete-"))));

  // Once answered, the names are kept: the next Tab asks nothing.
  Sandbox fresh;
  Environment env2 = withToken(fresh, {{"VESK_ORG", "acme"}});
  RunResult first = runVesk({"__complete", "apps", "get", "s"}, env2);
  EXPECT_EQ(first.out, "shop\tShop\n:4\n");
  // Forgets the request made by the first run, so that the empty list at the end speaks for the
  // second run alone.
  fresh.ClearRequests();
  // Asks for "b" where the first run asked for "s": the answer can come without a request only if
  // the full list was kept, not just the names that matched.
  RunResult second = runVesk({"__complete", "apps", "get", "b"}, env2);
  EXPECT_EQ(second.out, "blog\tBlog\n:4\n");
  EXPECT_TRUE(fresh.RequestsTo("list_apps").empty());
}

// The shell prints candidates and descriptions to the terminal.
TEST(CompletionE2E, ThePlatformsNamesCannotDriveTheTerminal) {
  Sandbox platform;
  Environment env = withToken(platform, {{"VESK_ORG", "acme"}});
  platform.Reply("list_apps", R"({"items":[{"id":"a1","slug":"sh\u001b[2Jop","name":"Shop\u009b31m"}]})");
  RunResult r = runVesk({"__complete", "apps", "get", "s"}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Control characters become visible text: 0x1b turns into ^[, and 0x9b, the same value with the
  // high bit set, into M-^[. The [2J and 31m that followed them stay as harmless letters, in the
  // name as well as in the description.
  EXPECT_EQ(r.out, "sh^[[2Jop\tShopM-^[31m\n:4\n");
}

}  // namespace
}  // namespace vesk::e2e
