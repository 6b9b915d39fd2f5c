/*
 * Builds the one-line summary of exit codes by walking kExitCodes in table order, so a new row
 * shows up without a change here.
 */
#include "cli/exit_codes.h"

#include "base/format.h"

namespace vesk::cli {

std::string exitCodesLine() {
  std::string line = "Exit codes:";
  std::string_view separator = " ";
  for (const exitCode& e : kExitCodes) {
    // The separator is a space before the first row and a comma after it, which gives "Exit codes:
    // 0 ok, 1 error".
    line += Format("{}{} {}", separator, e.code, e.brief);
    separator = ", ";
  }
  return line + ".";
}

}  // namespace vesk::cli
