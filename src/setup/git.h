// What setup learns from the Git clone before it talks to the platform:
// the clone's root, the remote to build from and its address in a form the
// platform can clone, the branch, the commit, how the branch stands
// against its tracking branch, and the uncommitted files; and the warnings
// that follow from it once the platform has scanned the repository.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vesk::setup {

// Runs git with the arguments; the output with trailing newlines removed,
// or a gitError (git's trimmed standard error) when it ended with a
// non-zero status. A git that cannot be found or started is returned as
// that failure (os::errProgramNotFound inside when it is not installed).
Result<std::string> RunGit(const Context& ctx, std::string_view dir, const std::vector<std::string>& args);

// How inspectGit runs git; tests may count or replace the calls.
using GitFunc = std::function<Result<std::string>(const std::vector<std::string>& args)>;

struct gitState {
  std::string Root;
  std::string Remote;
  std::string RemoteURL;  // as shown: its password hidden (HideUserInfo)
  std::string RepoURL;
  std::string Branch;  // empty when HEAD is detached
  std::string Commit;  // empty while there is no commit
  std::string Upstream;
  bool UpstreamGone = false;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  int64_t Changed = 0;
  int64_t Untracked = 0;
  std::string DefaultBranch;

  // The lines setup prints behind "!", given the branch the platform's scan
  // tracks, the commit it scanned, and whether --branch was given.
  std::vector<std::string> warnings(std::string_view tracked, std::string_view scanned, bool branchGiven) const;
};

// The whole inspection, in order; the first failure ends it.
Result<gitState> inspectGit(const GitFunc& git);

// The remote to build from: the only one, else "origin".
Result<std::string> pickRemote(const std::vector<std::string>& names);

// A remote's address as the platform clones it: user@host:path, or an
// https or ssh URL; local paths and other schemes are refused.
Result<std::string> repositoryURL(std::string_view address);

// A remote's address as it may be shown: a password in it becomes "***"
// ("https://alice:***@host/..."), and so does the whole user part of an
// http(s) address, where a lone user is most often an access token. The
// user of an ssh address ("git@host:path") is no secret and stays.
std::string HideUserInfo(std::string_view address);

// Fills state from `git status --porcelain=v2 --branch`.
void parseStatus(std::string_view status, gitState& state);

// "1 commit", "2 commits", "0 commits".
std::string plural(int64_t n, std::string_view one, std::string_view many);

}  // namespace vesk::setup
