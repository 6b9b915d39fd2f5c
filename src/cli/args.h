// Reading the raw command line before the parser runs: which platform
// address it names and which command it is for, so the catalog is loaded
// (or not) before the command tree exists.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::cli {

// The value of the first --host option before any "--"; nullopt when none.
std::optional<std::string> hostArgument(const std::vector<std::string>& args);
// The first word that is not an option or an option's value; empty at "--".
std::string commandName(const std::vector<std::string>& args);

// A switch variable: empty, "0" and "false" (any case) mean off.
bool SwitchOn(std::string_view value);

}  // namespace vesk::cli
