// The terminal commands: `shell` opens a terminal in a running container
// of a service, `exec` runs a one-off container from any image next to the
// app. Both borrow a catalog tool's input schema (run_shell_command,
// run_container) so that the usual input preparation fills in the
// organisation and app, resolves names and supplies default ids, and then
// hand the request to a terminal session.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "catalog/catalog.h"

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

std::unique_ptr<cmdline::Command> shellCommand(App& app);
std::unique_ptr<cmdline::Command> execCommand(App& app);

// The arguments before a "--" on the command line and those after it
// (taken unchanged, flags or not); without "--", all come before.
std::pair<std::vector<std::string>, std::vector<std::string>> splitCommand(const cmdline::Command& cmd,
                                                                           const std::vector<std::string>& args);

// The catalog's tool of that name with its required properties replaced by
// required; "<host> has no <name>; it may run an older Vesk" without it.
Result<catalog::Tool> terminalTool(const App& app, std::string_view name, const std::vector<std::string>& required);

}  // namespace vesk::cli
