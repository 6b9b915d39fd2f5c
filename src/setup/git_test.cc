#include "setup/git.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/digit_names.h"
#include <stdlib.h>

#include <filesystem>

#include "base/errors.h"
#include "os/process.h"

namespace vesk::setup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RepositoryURL, Forms) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {
           Case{"git@Host.example:team/app.git", "git@host.example:team/app"},
           Case{"Host.example:team/app", "git@host.example:team/app"},
           Case{" deploy@Host.example:/srv/app.git/ ", "deploy@host.example:/srv/app"},
           Case{"HTTPS://Host.example:8443/team/app.git/", "https://host.example:8443/team/app"},
           Case{"https://deploy@Host.example/team/app", "https://host.example/team/app"},
           Case{"https://deploy:secret@host.example/team/app.git", "https://host.example/team/app"},
           Case{"http://host.example/team/app", "https://host.example/team/app"},
           Case{"git://Host.example:9418/team/app", "https://host.example/team/app"},
           Case{"ssh://Host.example:22/team/app.git", "ssh://git@host.example/team/app"},
           Case{"ssh+git://deploy@Host.example:2222/team/app", "ssh://deploy@host.example:2222/team/app"},
           Case{"git+ssh://host.example/team/app.git//", "ssh://git@host.example/team/app"},
           Case{"https://host.example/team/.git", "https://host.example/team"},
           Case{"ssh://de%40ploy@host.example/team/app", "ssh://de%40ploy@host.example/team/app"},
       }) {
    SCOPED_TRACE(c.in);
    auto got = repositoryURL(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  for (std::string_view bad : {"C:\\repos\\app", "C:/repos/app", "/srv/app.git", "../app", "file:///srv/app.git",
                               "https://host.example/", "https://host.example/.git", "ftp://host.example/team/app",
                               "git@host.example:/", "dir/x:team/app", "@host:team/app", "https://[bad/app",
                               "host:team/\f/app", "host.example:team/app\x1b[2J", "https://host.example/a\tb", "host:  //  ",
                               "https://host.example/team/%11app", "ssh://git@host.example/a%1b[2J"}) {
    SCOPED_TRACE(bad);
    auto got = repositoryURL(bad);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), "not a Git host address");
  }
}

TEST(RepositoryURL, NamesThatBeginWithIPv4Digits) {
  for (std::string_view name : vesk::testnames::kDigitNames) {
    SCOPED_TRACE(name);
    const std::string n(name);
    EXPECT_EQ(repositoryURL("https://" + n + "/acme/app.git").value(), "https://" + n + "/acme/app");
    EXPECT_EQ(repositoryURL("ssh://git@" + n + ":2222/acme/app").value(), "ssh://git@" + n + ":2222/acme/app");
    EXPECT_EQ(repositoryURL("git@" + n + ":acme/app").value(), "git@" + n + ":acme/app");
  }
}

TEST(HideUserInfo, Forms) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {
           Case{"https://alice:S3cr3tPW@git.example/acme/app.git", "https://alice:***@git.example/acme/app.git"},
           Case{"HTTPS://ghp_token123@github.example/acme/app", "HTTPS://***@github.example/acme/app"},
           Case{"https://a:b@c@git.example/x", "https://a:***@git.example/x"},
           Case{"ssh://deploy:pw@host.example/app", "ssh://deploy:***@host.example/app"},
           Case{"ssh://git@host.example/app", "ssh://git@host.example/app"},
           Case{"git@host.example:team/app.git", "git@host.example:team/app.git"},
           Case{"https://host.example/team/a@b", "https://host.example/team/a@b"},
           Case{"/srv/app.git", "/srv/app.git"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HideUserInfo(c.in), c.want);
  }
}

TEST(PickRemote, OneOrOrigin) {
  EXPECT_EQ(pickRemote({"upstream"}).value(), "upstream");
  EXPECT_EQ(pickRemote({"fork", "origin", "upstream"}).value(), "origin");
  EXPECT_EQ(pickRemote({"upstream", "fork"}).error().Text(),
            "the repository has several remotes and none is called origin (upstream, fork); rename the one Vesk "
            "should build with git remote rename <name> origin");
  EXPECT_EQ(pickRemote({}).error().Text(),
            "the repository has no remote. Vesk builds what is pushed to a Git host: push it to Codeberg, GitLab or "
            "GitHub and add it with git remote add origin <url>");
}

TEST(ParseStatus, BranchCountsAndGoneUpstream) {
  gitState s;
  parseStatus(
      "# branch.oid 1234567890abcdef\n# branch.head main\n# branch.upstream origin/main\n# branch.ab +2 -1\n"
      "1 .M N... 100644 100644 100644 a b f1\n2 R. N... 100644 100644 100644 a b R100 new\told\n"
      "u UU N... 1 2 3 4 a b c f3\n? new file\n? other\n! ignored\n",
      s);
  EXPECT_EQ(s.Commit, "1234567890abcdef");
  EXPECT_EQ(s.Branch, "main");
  EXPECT_EQ(s.Upstream, "origin/main");
  EXPECT_FALSE(s.UpstreamGone);
  EXPECT_EQ(s.Ahead, 2);
  EXPECT_EQ(s.Behind, 1);
  EXPECT_EQ(s.Changed, 3);
  EXPECT_EQ(s.Untracked, 2);

  gitState gone;
  parseStatus("# branch.oid (initial)\n# branch.head (detached)\n# branch.upstream origin/x\n", gone);
  EXPECT_EQ(gone.Commit, "");
  EXPECT_EQ(gone.Branch, "");
  EXPECT_TRUE(gone.UpstreamGone);

  gitState partial;
  partial.Behind = 9;
  parseStatus("# branch.upstream origin/x\n# branch.ab +4 -x\n", partial);
  EXPECT_EQ(partial.Ahead, 4);
  EXPECT_EQ(partial.Behind, 9);
  EXPECT_FALSE(partial.UpstreamGone);
}

// What ends the first git command before it answers is reported as it is,
// not as an answer about the directory.
TEST(InspectGit, AnInterruptIsNoVerdictOnTheClone) {
  for (const Error& cause : {errCancelled, errDeadlineExceeded}) {
    SCOPED_TRACE(cause.Text());
    auto s = inspectGit([&](const std::vector<std::string>&) -> Result<std::string> { return cause; });
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(cause));
  }
  auto notAClone = inspectGit([](const std::vector<std::string>&) -> Result<std::string> {
    return Error::New("fatal: not a git repository");
  });
  ASSERT_FALSE(notAClone.has_value());
  EXPECT_EQ(notAClone.error().Text(),
            "this is not a Git repository: run vesk setup in a clone of the repository to deploy");
}

TEST(Plural, Counts) {
  EXPECT_EQ(plural(0, "commit", "commits"), "0 commits");
  EXPECT_EQ(plural(1, "commit", "commits"), "1 commit");
  EXPECT_EQ(plural(3, "file has", "files have"), "3 files have");
}

TEST(Warnings, Cases) {
  const std::string commit = "abcdef0123456789";
  auto state = [&](auto&& change) {
    gitState s;
    s.Remote = "origin";
    s.Branch = "main";
    s.Commit = commit;
    s.Upstream = "origin/main";
    change(s);
    return s;
  };
  struct Case {
    std::string name;
    gitState s;
    std::string tracked, scanned;
    bool branchGiven;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"clean and in step", state([](gitState&) {}), "main", commit, false, {}},
      {"unborn", state([](gitState& s) { s.Commit = ""; s.Upstream = ""; }), "main", "", false,
       {"The repository has no commits yet: commit and push before Vesk can build it."}},
      {"three files", state([](gitState& s) { s.Changed = 2; s.Untracked = 1; }), "", "", false,
       {"3 files have uncommitted changes. Vesk builds what is pushed: commit and push them to deploy them."}},
      {"one file", state([](gitState& s) { s.Untracked = 1; }), "", "", false,
       {"1 file has uncommitted changes. Vesk builds what is pushed: commit and push them to deploy them."}},
      {"not pushed", state([](gitState& s) { s.Upstream = ""; }), "main", "0000000", false,
       {"main is not pushed: git push -u origin main"}},
      {"gone", state([](gitState& s) { s.UpstreamGone = true; }), "", "", false,
       {"main follows origin/main, which is gone: git push -u origin main"}},
      {"ahead and behind", state([](gitState& s) { s.Ahead = 2; s.Behind = 1; }), "main", "1111111", false,
       {"main has 2 commits not pushed: git push", "main is 1 commit behind origin/main: git pull"}},
      {"detached", state([](gitState& s) { s.Branch = ""; }), "main", "", false,
       {"HEAD is detached at abcdef0; the first track follows main."}},
      {"other branch", state([](gitState& s) { s.Branch = "feature"; s.Upstream = "origin/feature"; }), "main", "", false,
       {"You are on feature; the first track follows main, the default branch. Pass --branch feature to follow "
        "feature instead."}},
      {"other branch given", state([](gitState& s) { s.Branch = "feature"; }), "develop", "", true, {}},
      {"platform builds another commit", state([](gitState&) {}), "main", "9876543210", false,
       {"Vesk builds main at 9876543, the commit on origin; yours is abcdef0. Push or pull so they match."}},
      {"short ids", state([](gitState& s) { s.Commit = "abc"; }), "main", "de", false,
       {"Vesk builds main at de, the commit on origin; yours is abc. Push or pull so they match."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.warnings(c.tracked, c.scanned, c.branchGiven), c.want);
  }
}

// Real clones of a bare remote in a temporary directory whose name has a
// space and a non-ASCII letter. They need sh and git, which a Windows test
// host lacks; the end-to-end tests run vesk.exe against real clones.
#ifndef _WIN32
class GitClone : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-git-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    bare_ = root_ + "/remote.git";
    work_ = root_ + "/my app é";
    sh("git init -q --bare -b main remote.git && git init -q -b main seed && cd seed && echo one > a.txt && "
       "git add a.txt && git commit -q -m one && git push -q ../remote.git main && cd .. && "
       "git clone -q remote.git 'my app é'");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Runs a shell script in the root (or in the clone with inClone), with a
  // fixed committer.
  std::string sh(const std::string& script, bool inClone = false) {
    std::string env =
        "export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=t "
        "GIT_COMMITTER_EMAIL=t@example.com; ";
    auto r = os::RunProcess(Context::Background(), {"sh", "-c", env + script}, inClone ? work_ : root_);
    EXPECT_TRUE(r.has_value());
    if (!r.has_value()) return "";
    EXPECT_EQ(r->exitCode, 0) << script << "\n" << r->err;
    return r->out;
  }
  Result<gitState> inspect(const std::string& dir) {
    return inspectGit([&](const std::vector<std::string>& args) { return RunGit(Context::Background(), dir, args); });
  }
  // The clone's remote moved to a Git host address, as a real clone has.
  void hosted() { sh("git remote set-url origin https://git.example/team/app.git", true); }
  std::string head() {
    std::string id = sh("git rev-parse HEAD", true);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  std::string root_, bare_, work_;
};

TEST_F(GitClone, ACleanCloneInAPathWithSpaces) {
  hosted();
  auto s = inspect(work_);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Root, work_);
  EXPECT_EQ(s->Remote, "origin");
  EXPECT_EQ(s->RemoteURL, "https://git.example/team/app.git");
  EXPECT_EQ(s->RepoURL, "https://git.example/team/app");
  EXPECT_EQ(s->Branch, "main");
  EXPECT_EQ(s->Commit, head());
  EXPECT_EQ(s->Upstream, "origin/main");
  EXPECT_FALSE(s->UpstreamGone);
  EXPECT_EQ(s->Ahead, 0);
  EXPECT_EQ(s->Behind, 0);
  EXPECT_EQ(s->Changed, 0);
  EXPECT_EQ(s->Untracked, 0);
  EXPECT_EQ(s->DefaultBranch, "main");
  // From a subdirectory the root is the same.
  sh("mkdir -p 'sub dir'", true);
  auto inner = inspect(work_ + "/sub dir");
  ASSERT_TRUE(inner.has_value()) << inner.error().Text();
  EXPECT_EQ(inner->Root, work_);
}

TEST_F(GitClone, AheadAndBehind) {
  sh("echo two > a.txt && git commit -q -am two && git push -q && git reset -q --hard HEAD~1 && "
     "echo three > b.txt && git add b.txt && git commit -q -m three && echo four > c.txt && git add c.txt && "
     "git commit -q -m four",
     true);
  hosted();
  auto s = inspect(work_);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Ahead, 2);
  EXPECT_EQ(s->Behind, 1);
  EXPECT_THAT(s->warnings("main", "0123456789", false),
              ElementsAre("main has 2 commits not pushed: git push", "main is 1 commit behind origin/main: git pull"));
}

TEST_F(GitClone, AGoneTrackingBranch) {
  sh("git checkout -q -b feature && echo f > f.txt && git add f.txt && git commit -q -m f && "
     "git push -q -u origin feature 2>/dev/null && git push -q origin --delete feature 2>/dev/null",
     true);
  hosted();
  auto s = inspect(work_);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Branch, "feature");
  EXPECT_EQ(s->Upstream, "origin/feature");
  EXPECT_TRUE(s->UpstreamGone);
}

TEST_F(GitClone, ABranchPushedWithoutTracking) {
  sh("git checkout -q -b topic && echo t > t.txt && git add t.txt && git commit -q -m t && "
     "git push -q origin topic 2>/dev/null && echo u > u.txt && git add u.txt && git commit -q -m u",
     true);
  hosted();
  auto s = inspect(work_);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Upstream, "origin/topic");
  EXPECT_FALSE(s->UpstreamGone);
  EXPECT_EQ(s->Ahead, 1);
  EXPECT_EQ(s->Behind, 0);
}

TEST_F(GitClone, ABranchNeverPushed) {
  sh("git checkout -q -b local", true);
  hosted();
  auto s = inspect(work_);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Upstream, "");
  EXPECT_THAT(s->warnings("main", "", false),
              ElementsAre("local is not pushed: git push -u origin local",
                          "You are on local; the first track follows main, the default branch. Pass --branch local "
                          "to follow local instead."));
}

TEST_F(GitClone, DetachedHeadAndUncommittedFiles) {
  sh("git checkout -q --detach && echo changed > a.txt && echo new > n.txt && git add n.txt && echo u > 'un tracked'",
     true);
  hosted();
  auto s = inspect(work_);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Branch, "");
  EXPECT_EQ(s->Commit, head());
  EXPECT_EQ(s->Changed, 2);
  EXPECT_EQ(s->Untracked, 1);
  EXPECT_THAT(s->warnings("main", "", false),
              ElementsAre("3 files have uncommitted changes. Vesk builds what is pushed: commit and push them to "
                          "deploy them.",
                          "HEAD is detached at " + head().substr(0, 7) + "; the first track follows main."));
}

TEST_F(GitClone, AnUnbornBranch) {
  sh("git init -q -b main fresh && cd fresh && git remote add origin git@git.example:team/fresh.git");
  auto s = inspect(root_ + "/fresh");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Branch, "main");
  EXPECT_EQ(s->Commit, "");
  EXPECT_EQ(s->RepoURL, "git@git.example:team/fresh");
  EXPECT_EQ(s->DefaultBranch, "");
  EXPECT_THAT(s->warnings("main", "", false),
              ElementsAre("The repository has no commits yet: commit and push before Vesk can build it."));
}

TEST_F(GitClone, Remotes) {
  // With origin among several, origin; a lone remote of any name is used.
  sh("git remote add upstream https://git.example/other/app.git", true);
  hosted();
  EXPECT_EQ(inspect(work_).value().Remote, "origin");
  sh("git remote remove origin", true);
  auto lone = inspect(work_);
  ASSERT_TRUE(lone.has_value()) << lone.error().Text();
  EXPECT_EQ(lone->Remote, "upstream");
  EXPECT_EQ(lone->RepoURL, "https://git.example/other/app");
  EXPECT_EQ(lone->DefaultBranch, "");
  sh("git remote add fork git@git.example:me/app.git", true);
  EXPECT_EQ(inspect(work_).error().Text(),
            "the repository has several remotes and none is called origin (fork, upstream); rename the one Vesk "
            "should build with git remote rename <name> origin");
  sh("git remote remove fork && git remote remove upstream", true);
  EXPECT_THAT(inspect(work_).error().Text(), ::testing::StartsWith("the repository has no remote."));
}

TEST_F(GitClone, RefusesALocalRemote) {
  for (const std::string& url : {bare_, "file://" + bare_}) {
    sh("git remote set-url origin '" + url + "'", true);
    EXPECT_EQ(inspect(work_).error().Text(),
              "the remote origin is " + url +
                  ", which Vesk cannot clone: it reads repositories from a Git host over https or SSH");
  }
}

TEST_F(GitClone, NotAClone) {
  EXPECT_EQ(inspect(root_).error().Text(),
            "this is not a Git repository: run vesk setup in a clone of the repository to deploy");
}

TEST_F(GitClone, GitsOwnWordsAndAMissingGit) {
  auto failed = RunGit(Context::Background(), work_, {"remote", "get-url", "nosuch"});
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().As<gitError>(), nullptr);
  EXPECT_EQ(failed.error().Text(), "error: No such remote 'nosuch'");

  std::string path = getenv("PATH");
  setenv("PATH", root_.c_str(), 1);
  auto missing = inspect(work_);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.error().Text(), "git is not installed; vesk setup needs it to read the repository");
}

#endif  // _WIN32

}  // namespace
}  // namespace vesk::setup
