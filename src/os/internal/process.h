// What each system gives process.cc, whose rule (what counts as no
// program, a context already ended, how "not found" reads) is written
// once over it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "os/process.h"

namespace vesk::os::internal {

// Finds argv[0] as the system does for a program without a shell, starts
// it in dir (when not empty) and collects its output until it ends, or
// kills it when ctx ends (ctx.Err()). A program that cannot be found is
// errProgramNotFound itself, for the rule to word.
Result<ProcessOutput> RunProgram(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir);

}  // namespace vesk::os::internal
