/*
 * Keeps the built-in commands as rows of two constant tables, so that lookups and registration
 * read data instead of naming commands in code. addBuiltins walks the root's table in order, calls
 * each row's builder and hands the finished command to the root. The questions about a command,
 * such as whether it needs the catalog, are answered from the same rows without building anything.
 */
#include "cli/builtins.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cli/account.h"
#include "cli/call.h"
#include "cli/context.h"
#include "cli/environment.h"
#include "cli/manual.h"
#include "cli/setup.h"
#include "cli/shell.h"
#include "cli/sign_in.h"
#include "cli/site.h"
#include "cmdline/command.h"

namespace vesk::cli {

namespace {

// The completion row has no builder but still counts: through it noCatalogCommand answers true for
// that name, where an absent row would give false.
constexpr auto kBuiltins = std::to_array<builtin>({
    {"login", "start", false, false, loginCommand},
    {"setup", "start", true, true, setupCommand},
    {"shell", "platform", true, false, shellCommand},
    {"exec", "platform", true, false, execCommand},
    {"logout", "account", false, false, logoutCommand},
    {"whoami", "account", true, true, whoamiCommand},
    {"auth", "account", true, false, authCommand},
    {"version", "", false, true, versionCommand},
    {"call", "", true, true, callCommand},
    {"context", "", true, true, contextCommand},
    {"completion", "", false, false, nullptr},
    {"__manpages", "", false, false, manualCommand},
    {"environment", "", false, false, environmentCommand},
});

std::unique_ptr<cmdline::Command> useAppCommand(App& app) { return useCommand(app, "app", "app", true); }
std::unique_ptr<cmdline::Command> useOrgCommand(App& app) { return useCommand(app, "organization", "org", false); }

constexpr auto kGroupBuiltins = std::to_array<groupBuiltin>({
    {"apps", useAppCommand},
    {"orgs", useOrgCommand},
    {"static", staticDownloadCommand},
});

// A completer that is already set stays, such as the tool names of callCommand. Children are
// visited too, because each command carries its own completeArgs.
void noFileArguments(cmdline::Command& cmd) {
  if (!cmd.completeArgs) {
    cmd.completeArgs = [](cmdline::Command&, const std::vector<std::string>&, std::string_view) {
      return cmdline::Completion{{}, cmdline::kCompNoFileComp};
    };
  }
  for (const auto& child : cmd.Children()) noFileArguments(*child);
}

}  // namespace

std::span<const builtin> builtins() { return kBuiltins; }

std::span<const groupBuiltin> groupBuiltins() { return kGroupBuiltins; }

// The pointer is into the constant table, so it stays valid for the whole run and the caller never
// frees it.
const builtin* builtinOf(std::string_view name) {
  for (const auto& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

std::string jsonResultCommands() {
  std::vector<std::string_view> names;
  for (const auto& b : kBuiltins) {
    if (b.jsonResult) names.push_back(b.name);
  }
  std::sort(names.begin(), names.end());
  std::string out = "the platform's commands";
  // Every name brings its separator in front, the first one too, as the text already opens with a
  // list item: "the platform's commands, call, context, setup, version and whoami".
  for (size_t i = 0; i < names.size(); i++) out += (i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
  return out;
}

// A name without a row, such as a catalog group, gives false: it has to be assumed to need the
// catalog.
bool noCatalogCommand(std::string_view name) {
  for (const auto& b : kBuiltins) {
    if (b.name == name) return !b.needsCatalog;
  }
  return false;
}

void addBuiltins(App& app, cmdline::Command& root, bool resources) {
  for (const auto& b : kBuiltins) {
    if (b.build == nullptr) continue;
    // Without resources the root has no "platform" group, so shell and exec are left out rather
    // than given a group that does not exist.
    if (b.group == "platform" && !resources) continue;
    auto cmd = b.build(app);
    cmd->groupID = std::string(b.group);
    // No built-in takes a local file as an argument (the hidden page
    // writer's directory aside).
    if (!b.name.starts_with("__")) noFileArguments(*cmd);
    root.AddCommand(std::move(cmd));
  }
}

}  // namespace vesk::cli
