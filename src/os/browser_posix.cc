#include "base/strings.h"
#include "os/internal/browser.h"

namespace vesk::os::internal {

// As a shell splits words: the variables hold what a user would type.
Result<std::vector<std::string>> SplitProgram(std::string_view text) { return SplitWords(text); }

}  // namespace vesk::os::internal
