// vesk's manual pages: the pages of its command tree, written at build time
// by the hidden command "__manpages <dir>", with what only vesk knows added
// to vesk(1): the platform's own commands, exit codes, environment, files
// and examples.
#pragma once
#include <memory>
#include <vector>

#include "cmdline/manpage.h"

namespace vesk::cli {

class App;

// The hidden command that writes vesk.1 and a page per built-in command
// of the table in builtins.h, such as vesk-login.1, into a directory
// (created when missing).
std::unique_ptr<cmdline::Command> manualCommand(App& app);

// The man(1) header and footer of vesk's pages, and its own sections.
cmdline::ManOptions manualOptions(const App& app);

}  // namespace vesk::cli
