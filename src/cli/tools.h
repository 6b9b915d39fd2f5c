// The commands made from the catalog: one group command per resource, one
// command per tool (bound by toolRun), and the use commands of orgs and apps.
#pragma once
#include <string>
#include <vector>

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

// Adds the catalog's commands to root. Only the groups that `words` (the
// command line) names get their tool commands; in a completion run the
// last word is still being typed and names nothing.
void addToolCommands(App& app, cmdline::Command& root, const std::vector<std::string>& words, bool completing);

}  // namespace vesk::cli
