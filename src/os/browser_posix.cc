#include "base/strings.h"
#include "os/internal/browser.h"

namespace vesk::os::internal {

// As a shell splits words: the variables hold what a user would type.
Result<std::vector<std::string>> SplitProgram(std::string_view text) { return SplitWords(text); }

// The opener (xdg-open) is found through PATH here; nothing calls this.
std::string SystemProgram(std::string_view name) { return std::string(name); }

}  // namespace vesk::os::internal
