// What each system gives os.cc, whose rule for starting a program
// detached (what counts as none, how a failure reads) is written once
// over it.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"

namespace vesk::os::internal {

// Starts argv (not empty) detached from the run: its own process group or
// console, standard streams on the null device, nobody waiting for it.
// Errors carry the system's reason only.
Status StartDetached(const std::vector<std::string>& argv);

}  // namespace vesk::os::internal
