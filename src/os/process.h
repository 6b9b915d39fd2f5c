// Child processes: a program started from a list of arguments (never
// through a shell), in a working directory of the caller's choice, with
// standard input not connected and its standard output and error
// collected apart. A run that is interrupted ends the child too.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vesk::os {

// The cause of a start that failed because the program is not on PATH
// (or not at the path given), so callers can tell "not installed" apart
// from a program that ran and failed.
inline const Error errProgramNotFound = Error::New("executable file not found in $PATH");

struct ProcessOutput {
  int exitCode = 0;  // the exit status; 128 + N when ended by signal N
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH unless it holds a "/") with the rest as
// its arguments, in dir when non-empty, and waits for it. Both output
// streams are read as they come, so a child that writes much to either
// never blocks. A non-zero exit is a result, not an error; the errors are
// a program that cannot be found (errProgramNotFound inside) or started,
// and the end of ctx, which kills the child first.
Result<ProcessOutput> RunProcess(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir = {});

}  // namespace vesk::os
