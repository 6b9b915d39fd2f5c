// What each system gives browser.cc, whose rule for choosing the program
// that opens a page is written once over it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::os::internal {

// A program and its arguments, split into words as the system's own
// programs read a command line.
Result<std::vector<std::string>> SplitProgram(std::string_view text);

// The full path of one of the system's own programs in the system's own
// directory ("rundll32" on Windows), for an opener not found through PATH.
std::string SystemProgram(std::string_view name);

}  // namespace vesk::os::internal
