/*
 * Scans the raw arguments left to right without building a command tree. Both scans stop at "--",
 * and SwitchOn reads the text of an on/off variable.
 */
#include "cli/args.h"

#include "base/strings.h"
#include "cli/options.h"

namespace vesk::cli {

std::optional<std::string> hostArgument(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") return std::nullopt;
    if (a == "--host") {
      if (i + 1 < args.size()) return args[i + 1];
      // A trailing --host has no value, so the scan ends with nullopt, not an empty string.
      continue;
    }
    if (HasPrefix(a, "--host=")) return a.substr(7);
  }
  return std::nullopt;
}

std::string commandName(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") return "";
    // Skips the value too: in "-o json apps" the word "json" is not taken for the command.
    if (takesNextArgument(a)) {
      i++;
      continue;
    }
    if (HasPrefix(a, "-")) continue;
    return a;
  }
  return "";
}

bool SwitchOn(std::string_view value) { return !value.empty() && value != "0" && ToLowerASCII(value) != "false"; }

}  // namespace vesk::cli
