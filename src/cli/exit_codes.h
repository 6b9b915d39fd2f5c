// vesk's exit codes, one row each: fail picks them, and the root's long
// help and the manual page list them from here. A command run in a
// container (vesk exec) ends vesk with its own code instead.
#pragma once
#include <string>
#include <string_view>

namespace vesk::cli {

constexpr int kExitOK = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignIn = 3;
constexpr int kExitDenied = 4;

struct exitCode {
  int code;
  std::string_view brief;    // as the long help's line has it: "2 usage"
  std::string_view meaning;  // the manual's sentence
};

inline constexpr exitCode kExitCodes[] = {
    {kExitOK, "ok", "Success."},
    {kExitError, "error", "An error."},
    {kExitUsage, "usage", "A wrong command line, or an input that the platform rejected."},
    {kExitSignIn, "not signed in or token refused", "Not signed in, or the token was refused."},
    {kExitDenied, "permission denied", "Permission denied."},
};

// "Exit codes: 0 ok, 1 error, ..." as the root's long help ends.
std::string exitCodesLine();

}  // namespace vesk::cli
