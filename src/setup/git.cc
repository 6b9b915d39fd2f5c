/*
 * Reads a clone through git commands into a gitState and words advice about it. inspectGit runs
 * the commands in a fixed order, since later steps use the remote and branch found by earlier
 * ones; parseStatus fills in the branch, commit and change counts. The remote's address takes two
 * ways: repositoryURL gives the form for the platform, HideUserInfo the form for people.
 * gitState::warnings works on the finished state alone and runs no git command.
 */
#include "setup/git.h"

#include <boost/url/parse.hpp>
#include <charconv>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/uri.h"
#include "os/process.h"

namespace vesk::setup {

// Each argument is its own element of argv, so spaces in one need no quoting here. The result is
// standard output; a non-zero exit gives a gitError with the trimmed error output instead.
Result<std::string> RunGit(const Context& ctx, std::string_view dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  argv.insert(argv.end(), args.begin(), args.end());
  // A failure of RunProcess itself is passed on, so that a caller can still test for it with Is,
  // as inspectGit does for errProgramNotFound.
  VESK_ASSIGN_OR_RETURN(os::ProcessOutput done, os::RunProcess(ctx, argv, dir));
  if (done.exitCode != 0) return Error::Of(gitError{std::string(TrimSpace(done.err))});
  // Only newlines are taken off the end. Other blanks may belong to the answer, such as a
  // directory name that ends in a space.
  std::string out = std::move(done.out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

namespace {

// Splits at runs of ASCII white space and gives no empty strings: "3\t1\n" becomes "3" and "1", a
// blank text an empty list.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) i++;
    size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) i++;
    // After trailing white space start equals s.size(), and nothing is added.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// A decimal number, or 0 when it is not one.
int64_t number(std::string_view s) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be used up: "12x", an empty text and a number too large for int64_t all
  // give 0.
  return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

// An id shorter than seven characters is returned whole, since substr stops at the end.
std::string shortID(std::string_view id) { return std::string(id.substr(0, 7)); }

// All trailing "/", one ".git" when at least four characters are left,
// then all trailing "/" again.
std::string cleanPath(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // Only one suffix goes: "a/b.git/" becomes "a/b", but "a/b.git.git" becomes "a/b.git".
  if (p.size() >= 4 && HasSuffix(p, ".git")) p.remove_suffix(4);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// The result is a view into the text passed in, which must outlive it.
std::string_view trimSlashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p;
}

// Shared by the refusals below. It does not quote the address, which may hold a password.
const Error errNotGitHost = Error::New("not a Git host address");

}  // namespace

namespace {

// Accepts two forms: "user@host:path" without a scheme, which keeps that form, and a URI, whose
// scheme decides whether the result is https or ssh. Everything else is refused.
Result<std::string> normalisedURL(std::string_view address) {
  std::string_view a = TrimSpace(address);
  // No address the platform can clone holds a control character; one that
  // does would reach the platform (and the terminal) as it is.
  for (unsigned char c : a) {
    // The bytes are read as unsigned, so those of UTF-8 text, 0x80 and up, do not turn negative
    // and fall below 0x20.
    if (c < 0x20 || c == 0x7f) return errNotGitHost;
  }
  if (a.find("://") == std::string_view::npos) {
    size_t colon = a.find(':');
    // A colon at 0 leaves no host, and one at 1 looks like a Windows drive, as in "C:\repo".
    if (colon == std::string_view::npos || colon < 2) return errNotGitHost;
    std::string_view before = a.substr(0, colon);
    // A slash before the colon marks a local path, as in "./a:b", not a host.
    if (before.find('/') != std::string_view::npos || before.find('\\') != std::string_view::npos) return errNotGitHost;
    std::string_view user = "git", host = before;
    if (size_t at = before.rfind('@'); at != std::string_view::npos) {
      user = before.substr(0, at);
      host = before.substr(at + 1);
    }
    std::string path = cleanPath(a.substr(colon + 1));
    if (host.empty() || user.empty() || TrimSpace(trimSlashes(path)).empty()) return errNotGitHost;
    // Only the host is lowered, as paths can depend on case: "Host:Team/App.git" becomes
    // "git@host:Team/App".
    return Format("{}@{}:{}", user, ToLower(host), path);
  }
  auto parsed = ParseURI(a);
  if (!parsed) return errNotGitHost;
  const boost::urls::url_view& u = *parsed;
  std::string scheme = ToLowerASCII(std::string_view(u.scheme()));
  std::string hostname = ToLower(std::string(u.host_name()));
  // host_name() stays empty for an IPv6 literal, which would then be refused below as having no
  // host.
  if (u.host_type() == boost::urls::host_type::ipv6) hostname = ToLower(std::string(u.encoded_host_address()));
  std::string path = cleanPath(std::string(u.path()));
  if (hostname.empty() || TrimSpace(trimSlashes(path)).empty()) return errNotGitHost;
  // The formats below put in their own "/", so leading ones must go first.
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (scheme == "http" || scheme == "https") {
    // Host and port do not include the user info, so a name or token in the address is left out of
    // the result.
    return Format("https://{}/{}", ToLower(std::string(u.encoded_host_and_port())), rest);
  }
  // The port is dropped with the scheme, since one meant for the git protocol says nothing about
  // https.
  if (scheme == "git") return Format("https://{}/{}", hostname, rest);
  if (scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git") {
    // Kept encoded: a decoded "%40" or "%2F" would make another address.
    std::string user = u.has_userinfo() ? std::string(u.encoded_user()) : "";
    if (user.empty()) user = "git";
    std::string port = u.has_port() ? std::string(u.port()) : "";
    std::string out = Format("ssh://{}@{}", user, hostname);
    // 22 is the default of SSH, so an address with it and one without a port give the same result;
    // 2222 is kept.
    if (!port.empty() && port != "22") out += ":" + port;
    return out + "/" + std::string(rest);
  }
  return errNotGitHost;
}

}  // namespace

Result<std::string> repositoryURL(std::string_view address) {
  VESK_ASSIGN_OR_RETURN(std::string url, normalisedURL(address));
  // The path is decoded on the way: "%11" would put a control character
  // into the address the platform is given and the terminal shows.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return errNotGitHost;
  }
  return url;
}

// Works on the text without parsing it, so an address that repositoryURL refuses can still be
// shown. "user@host:path" has no "://" and comes back as it is.
std::string HideUserInfo(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  const size_t from = scheme + 3;
  size_t to = address.find_first_of("/?#", from);
  if (to == std::string_view::npos) to = address.size();
  // The last '@' before the path ends the user info, so a password that itself holds an '@' is
  // hidden whole.
  const size_t at = address.substr(0, to).rfind('@');
  if (at == std::string_view::npos || at < from) return std::string(address);
  std::string_view user = address.substr(from, at - from);
  std::string lower = ToLower(address.substr(0, scheme));
  std::string shown;
  // With a colon the name stays and the rest is hidden: "u:p@h" becomes "u:***@h".
  if (size_t colon = user.find(':'); colon != std::string_view::npos) {
    shown = std::string(user.substr(0, colon)) + ":***";
  } else if (lower == "http" || lower == "https") {
    // Over HTTP a user part without a colon may be an access token, so it is hidden whole. For
    // other schemes it is taken as a login name, such as "git", and stays.
    shown = "***";
  } else {
    return std::string(address);
  }
  return std::string(address.substr(0, from)) + shown + std::string(address.substr(at));
}

// A single remote is taken whatever its name. Among several only "origin" will do; otherwise the
// user has to decide.
Result<std::string> pickRemote(const std::vector<std::string>& names) {
  if (names.empty()) {
    return Error::New(
        "the repository has no remote. Vesk builds what is pushed to a Git host: push it to Codeberg, GitLab or GitHub "
        "and add it with git remote add origin <url>");
  }
  if (names.size() == 1) return names[0];
  for (const auto& n : names) {
    if (n == "origin") return n;
  }
  return Error::New(Format(
      "the repository has several remotes and none is called origin ({}); rename the one Vesk should build with git "
      "remote rename <name> origin",
      Join(names, ", ")));
}

// Reads the output of git status --porcelain=v2 --branch. Lines that are absent leave their fields
// alone and the counts are added to, so state should be fresh.
void parseStatus(std::string_view status, gitState& state) {
  bool sawAB = false;
  for (const auto& line : Split(status, "\n")) {
    std::string_view l = line;
    auto rest = [&](std::string_view prefix) { return l.substr(prefix.size()); };
    if (HasPrefix(l, "# branch.oid ")) {
      // "(initial)" stands for a branch without commits. Commit then stays empty, which warnings()
      // reads as just that.
      if (rest("# branch.oid ") != "(initial)") state.Commit = std::string(rest("# branch.oid "));
    } else if (HasPrefix(l, "# branch.head ")) {
      // An empty Branch is the sign of a detached HEAD in the later steps.
      if (rest("# branch.head ") != "(detached)") state.Branch = std::string(rest("# branch.head "));
    } else if (HasPrefix(l, "# branch.upstream ")) {
      state.Upstream = std::string(rest("# branch.upstream "));
    } else if (HasPrefix(l, "# branch.ab ")) {
      // "+%d -%d": each number that does not scan leaves its field as it was.
      std::string_view ab = rest("# branch.ab ");
      auto scan = [&](char sign, int64_t& into) {
        // The sign is taken off by hand: from_chars does not accept '+', and the '-' is only a
        // marker. "+2 -1" gives Ahead 2 and Behind 1, both positive.
        if (ab.empty() || ab.front() != sign) return false;
        ab.remove_prefix(1);
        int64_t n = 0;
        auto [end, ec] = std::from_chars(ab.data(), ab.data() + ab.size(), n);
        if (ec != std::errc()) return false;
        into = n;
        ab.remove_prefix(size_t(end - ab.data()));
        return true;
      };
      // Behind is tried only after Ahead was read, because a successful scan moves ab past its
      // number.
      if (scan('+', state.Ahead)) {
        while (!ab.empty() && ab.front() == ' ') ab.remove_prefix(1);
        (void)scan('-', state.Behind);
      }
      sawAB = true;
    } else if (HasPrefix(l, "1 ") || HasPrefix(l, "2 ") || HasPrefix(l, "u ")) {
      // "1" is a changed entry, "2" a renamed or copied one and "u" an unmerged one; each line
      // counts once, so a rename is one change.
      state.Changed++;
    } else if (HasPrefix(l, "? ")) {
      state.Untracked++;
    }
  }
  // Git names a configured upstream even when its branch no longer exists, but then leaves out the
  // ahead and behind line. That gap is the only sign of it.
  state.UpstreamGone = !state.Upstream.empty() && !sawAB;
}

// Zero takes the form for many. Both forms may carry a verb: 1 gives "1 file has", 3 gives "3
// files have".
std::string plural(int64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return Format("1 {}", one);
  return Format("{} {}", n, many);
}

Result<gitState> inspectGit(const GitFunc& git) {
  gitState s;
  // The first command also serves as the test for a usable clone: apart from the causes told apart
  // below, its failure is reported as not being in a repository.
  auto root = git({"rev-parse", "--show-toplevel"});
  if (!root) {
    if (root.error().Is(os::errProgramNotFound)) {
      return Error::New("git is not installed; vesk setup needs it to read the repository");
    }
    // An interrupt, or the bound of a completion, is no answer about the clone.
    if (root.error().Is(errCancelled) || root.error().Is(errDeadlineExceeded)) return root.error();
    return Error::New("this is not a Git repository: run vesk setup in a clone of the repository to deploy");
  }
  s.Root = std::move(*root);
  VESK_ASSIGN_OR_RETURN(std::string remotes, git({"remote"}));
  VESK_ASSIGN_OR_RETURN(s.Remote, pickRemote(fields(remotes)));
  VESK_ASSIGN_OR_RETURN(std::string remoteURL, git({"remote", "get-url", s.Remote}));
  // Only its shown form is kept: the report and errors land in CI logs.
  s.RemoteURL = HideUserInfo(remoteURL);
  auto repo = repositoryURL(remoteURL);
  if (!repo) {
    // The message uses the shown form of the address, so a password in it stays out of the error.
    return Error::New(Format("the remote {} is {}, which Vesk cannot clone: it reads repositories from a Git host over "
                             "https or SSH",
                             s.Remote, s.RemoteURL));
  }
  s.RepoURL = std::move(*repo);
  VESK_ASSIGN_OR_RETURN(std::string status, git({"status", "--porcelain=v2", "--branch"}));
  // Must come before the steps below, which rely on Branch and Upstream.
  parseStatus(status, s);
  std::string tracking = s.Remote + "/" + s.Branch;
  if (s.Upstream.empty() && !s.Branch.empty()) {
    // A branch pushed without -u has no tracking branch, but the remote's
    // branch of the same name still tells how far apart the two are.
    if (git({"rev-parse", "--verify", "--quiet", "refs/remotes/" + tracking}).has_value()) {
      // With Upstream set, warnings() no longer calls the branch unpushed. UpstreamGone stays
      // false, as parseStatus saw no upstream.
      s.Upstream = tracking;
      // The three dots count the commits found on one side only, HEAD's first: "2\t1" means 2
      // ahead and 1 behind. If the command fails, both counts stay as they were.
      if (auto counts = git({"rev-list", "--left-right", "--count", "HEAD..." + tracking}); counts.has_value()) {
        auto f = fields(*counts);
        if (f.size() == 2) {
          s.Ahead = number(f[0]);
          s.Behind = number(f[1]);
        }
      }
    }
  }
  // This is the clone's own record of the remote's default branch. It may be missing, which is no
  // error: DefaultBranch is then left unset.
  if (auto head = git({"symbolic-ref", "--quiet", "--short", "refs/remotes/" + s.Remote + "/HEAD"}); head.has_value()) {
    std::string_view b = *head;
    std::string prefix = s.Remote + "/";
    // Only the remote's name is cut, so "origin/release/1" gives "release/1".
    if (HasPrefix(b, prefix)) b.remove_prefix(prefix.size());
    s.DefaultBranch = std::string(b);
  }
  return s;
}

// Each group of checks adds its own lines, in the order commits, local changes, push state,
// tracked branch. An empty tracked skips the last group; an empty list means there is nothing to
// tell.
std::vector<std::string> gitState::warnings(std::string_view tracked, std::string_view scanned, bool branchGiven) const {
  std::vector<std::string> out;
  if (Commit.empty()) out.emplace_back("The repository has no commits yet: commit and push before Vesk can build it.");
  if (int64_t dirty = Changed + Untracked; dirty > 0) {
    out.push_back(plural(dirty, "file has", "files have") +
                  " uncommitted changes. Vesk builds what is pushed: commit and push them to deploy them.");
  }
  // Set when a line about pushing or pulling was added. It holds back the last message below,
  // whose difference that line already explains.
  bool pushProblem = false;
  // A detached HEAD has no branch to push, and a missing commit was reported above.
  if (!Branch.empty() && !Commit.empty()) {
    if (Upstream.empty()) {
      out.push_back(Format("{} is not pushed: git push -u {} {}", Branch, Remote, Branch));
      pushProblem = true;
    } else if (UpstreamGone) {
      out.push_back(Format("{} follows {}, which is gone: git push -u {} {}", Branch, Upstream, Remote, Branch));
      pushProblem = true;
    } else {
      // Both counts can be above zero when the branches have parted: 2 ahead and 1 behind gives
      // two lines.
      if (Ahead > 0) {
        out.push_back(Format("{} has {} not pushed: git push", Branch, plural(Ahead, "commit", "commits")));
        pushProblem = true;
      }
      if (Behind > 0) {
        out.push_back(Format("{} is {} behind {}: git pull", Branch, plural(Behind, "commit", "commits"), Upstream));
        pushProblem = true;
      }
    }
  }
  if (!tracked.empty()) {
    // At most one of these three lines is added. A detached HEAD comes first, as there is no
    // branch to compare then.
    if (Branch.empty() && !Commit.empty()) {
      out.push_back(Format("HEAD is detached at {}; the first track follows {}.", shortID(Commit), tracked));
    } else if (!Branch.empty() && Branch != tracked && !branchGiven) {
      out.push_back(Format("You are on {}; the first track follows {}, the default branch. Pass --branch {} to follow {} "
                           "instead.",
                           Branch, tracked, Branch, Branch));
    } else if (Branch == tracked && !pushProblem && !scanned.empty() && !Commit.empty() && scanned != Commit) {
      // Reached when the local counts show no difference but the scanned commit is another one,
      // for instance because the remote moved on since the last fetch.
      out.push_back(Format("Vesk builds {} at {}, the commit on {}; yours is {}. Push or pull so they match.", tracked,
                           shortID(scanned), Remote, shortID(Commit)));
    }
  }
  return out;
}

}  // namespace vesk::setup
