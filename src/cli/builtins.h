// The built-in commands, one row each. A new built-in command is a pair of
// files with its builder, `std::unique_ptr<cmdline::Command> xxxCommand(App&)`,
// and one row in a table of builtins.cc: of the root's commands, or of the
// commands added to a group that the catalog makes.
#pragma once
#include <memory>
#include <span>
#include <string_view>

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

struct builtin {
  std::string_view name;
  // The root's group: "start", "platform" (only present when the catalog
  // has resources, and the command with it) or "account"; empty for none.
  std::string_view group;
  // Whether a run of this command loads the catalog first.
  bool needsCatalog;
  // Whether its result is a JSON document that --jq can take.
  bool jsonResult;
  // Null for the parser's own commands, which the root installs itself.
  std::unique_ptr<cmdline::Command> (*build)(App& app);
};

// In the order they are added to the root.
std::span<const builtin> builtins();

// A built-in command inside a group of the catalog ("vesk apps use"),
// added when the command line names that group.
struct groupBuiltin {
  std::string_view group;
  std::unique_ptr<cmdline::Command> (*build)(App& app);
};

// In the order they are added to their groups.
std::span<const groupBuiltin> groupBuiltins();

// The row of a built-in command, null for any other command; and the
// names of those whose result --jq takes, for its refusal elsewhere.
const builtin* builtinOf(std::string_view name);
std::string jsonResultCommands();

// The commands whose runs never load the catalog.
bool noCatalogCommand(std::string_view name);

// Adds the built-in commands to the root; `resources` tells whether the
// root has the "platform" group.
void addBuiltins(App& app, cmdline::Command& root, bool resources);

}  // namespace vesk::cli
