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

// A stream of the program's output grew past the limit; it was ended.
inline const Error errOutputTooLarge = Error::New("output too large");

// Finds argv[0] as the system does for a program without a shell, starts
// it in dir (when not empty) with whatever it starts in turn, and collects
// its output until it ends, or kills them all when ctx ends (ctx.Err()) or
// a stream grows past limit bytes (errOutputTooLarge). Once the program is
// gone, what its output holds is read and no more is waited for: a
// program it left behind may keep the stream open. A program that cannot
// be found is errProgramNotFound itself, for the rule to word.
Result<ProcessOutput> RunProgram(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir,
                                 size_t limit);

}  // namespace vesk::os::internal
