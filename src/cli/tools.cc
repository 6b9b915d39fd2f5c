#include "cli/tools.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/builtins.h"
#include "cli/names.h"
#include "cli/schema.h"
#include "cli/tool_run.h"
#include "cmdline/command.h"

namespace vesk::cli {

namespace {

std::string useLineOf(const catalog::Tool& tool, const std::string& verb) {
  if (!tool.CLI.Pairs.empty()) return verb + " KEY=value...";
  if (!tool.CLI.Arg.empty()) {
    if (tool.CLI.Arg == "app_id") return verb + " [app]";
    return verb + " <" + flagName(tool.CLI.Arg) + ">";
  }
  return verb;
}

std::unique_ptr<cmdline::Command> toolCommand(App& app, const catalog::Tool& tool, const std::string& verb,
                                              const std::string& path) {
  auto cmd = std::make_unique<cmdline::Command>(useLineOf(tool, verb), firstSentence(tool.Description));
  toolRun::bind(app, *cmd, tool, path);
  return cmd;
}

}  // namespace

void addToolCommands(App& app, cmdline::Command& root, const std::vector<std::string>& words, bool completing) {
  if (!app.catalog()) return;
  const catalog::Catalog& cat = *app.catalog();
  // A group that no word of the command line names is never run, asked for
  // help or completed in this run; its tool commands are left out, so a
  // catalog of thousands of tools costs little more than one of hundreds.
  // The last word of a completion request is still being typed: it names
  // nothing, since other groups may begin with it.
  const size_t typed = words.size() - (completing && !words.empty() ? 1 : 0);
  auto named = [&](std::string_view group, const catalog::GroupInfo* info) {
    for (size_t i = 0; i < typed; ++i) {
      const std::string& w = words[i];
      if (w == group) return true;
      if (info != nullptr && std::find(info->Aliases.begin(), info->Aliases.end(), w) != info->Aliases.end()) {
        return true;
      }
    }
    return false;
  };
  // When the command line names a group, the other groups are not even
  // listed: only the root's help, completion and suggestions list them,
  // and those run only when no group is named.
  std::unordered_map<std::string_view, bool> namedGroups;
  bool anyNamed = false;
  for (const auto& tool : cat.Tools) {
    const std::string& group = tool.CLI.Group;
    if (group.empty() || tool.CLI.Verb.empty()) continue;
    auto [at, fresh] = namedGroups.try_emplace(group, false);
    if (fresh) at->second = named(group, groupInfo(cat, group));
    anyNamed = anyNamed || at->second;
  }
  struct groupState {
    cmdline::Command* cmd;
    bool full;
  };
  // Keyed by views of the catalog's own texts, which outlive this.
  std::unordered_map<std::string_view, groupState> groups;
  std::unordered_map<std::string_view, const catalog::Tool*> listTools;
  std::vector<std::string_view> order;
  groups.reserve(cat.Groups.size() + 16);
  for (const auto& tool : cat.Tools) {
    const std::string& verb = tool.CLI.Verb;
    const std::string& group = tool.CLI.Group;
    if (verb.empty()) continue;
    if (!group.empty()) {
      const bool full = namedGroups[group];
      if (anyNamed && !full) continue;
      auto it = groups.find(group);
      if (it == groups.end()) {
        if (root.FindChild(group) != nullptr) continue;
        const catalog::GroupInfo* info = groupInfo(cat, group);
        std::string summary = info != nullptr ? info->Summary : "";
        if (summary.empty()) {
          std::string spaced = group;
          std::replace(spaced.begin(), spaced.end(), '-', ' ');
          summary = "Commands for " + spaced;
        }
        auto cmd = std::make_unique<cmdline::Command>(group, summary);
        if (info != nullptr) {
          std::vector<std::string> aliases;
          for (const auto& a : info->Aliases) {
            if (a != group) aliases.push_back(a);
          }
          cmd->SetAliases(std::move(aliases));
        }
        cmd->groupID = "platform";
        cmd->args = cmdline::NoArgs();
        it = groups.emplace(group, groupState{&root.AddCommand(std::move(cmd)), full}).first;
        order.push_back(group);
      }
      if (it->second.full) it->second.cmd->AddCommand(toolCommand(app, tool, verb, group + " " + verb));
      if (verb == "list") listTools[group] = &tool;
    } else {
      if (root.FindChild(verb) != nullptr) continue;
      auto cmd = toolCommand(app, tool, verb, verb);
      cmd->groupID = "account";
      root.AddCommand(std::move(cmd));
    }
  }
  for (std::string_view view : order) {
    const std::string name(view);
    cmdline::Command& group = *groups[view].cmd;
    auto list = listTools.find(view);
    bool hasList = list != listTools.end();
    const bool full = groups[view].full;
    // A group the command line does not name is only listed and completed
    // by name in this run, never run, so its list tool is not bound.
    if (hasList && full) {
      toolRun::bind(app, group, *list->second, name);
    } else {
      // An action, so that a stray word is refused rather than shown help.
      group.action = [](cmdline::Command& c, const std::vector<std::string>&) -> Status {
        c.Out() << c.HelpText();
        return Ok();
      };
    }
    if (!full) continue;
    for (const groupBuiltin& b : groupBuiltins()) {
      if (b.group == name) group.AddCommand(b.build(app));
    }
    // The summary and the subcommands make the group's help; it is put
    // together when the group is run or asked for help.
    auto inner = group.prepare;
    std::string summary = group.shortHelp;
    group.prepare = [inner, summary, hasList, name](cmdline::Command& c) {
      if (inner) inner(c);
      std::vector<std::string> names;
      for (const auto& child : c.Children()) names.emplace_back(child->Name());
      std::sort(names.begin(), names.end());
      c.longHelp = summary + ".\n\nCommands: " + Join(names, ", ") + ".";
      if (hasList) c.longHelp += "\nWith no command, vesk " + name + " lists them.";
    };
    group.args = cmdline::NoArgs();
  }
}

}  // namespace vesk::cli
