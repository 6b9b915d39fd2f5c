// The commands made from the catalog: one group command per resource, one
// command per tool, one flag per input property, and the run behaviour that
// assembles the input, asks before destructive changes, calls and prints.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <ostream>
#include <sstream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "cli/names.h"
#include "cli/schema.h"
#include "cmdline/command.h"
#include "json/value.h"
#include "render/render.h"
#include "sdk/sdk.h"

namespace vesk::cli {

// Extra behaviour of one tool command; empty for nearly every tool.
struct toolExtension {
  std::function<Status(json::Value& input)> before;
  std::function<Result<bool>(std::string_view body)> print;
};

// What the run behaviour of a bound command holds.
struct boundTool {
  const catalog::Tool* tool = nullptr;
  std::string path;
  std::string inputText;
  std::vector<field> fields;
  toolExtension extension;
};

namespace {

// The parser's view of a field's value.
class flagValue final : public cmdline::Value {
 public:
  flagValue(std::shared_ptr<fieldValue> v, bool enumTyped) : v_(std::move(v)), enumTyped_(enumTyped) {}
  Status Set(std::string_view text) override { return v_->Set(text); }
  std::string String() const override { return v_->String(); }
  std::string Type() const override { return enumTyped_ ? Join(v_->choices(), "|") : v_->Type(); }

 private:
  std::shared_ptr<fieldValue> v_;
  bool enumTyped_;
};

std::string argumentLabel(std::string_view property) { return flagName(property); }

std::string describeTool(const catalog::Tool& tool) {
  std::string text(TrimSpace(tool.Description));
  text += "\n\nTool: ";
  text += tool.Name;
  if (!tool.Scopes.empty()) text += "\nPermission: " + Join(tool.Scopes, " ");
  if (tool.Annotations.DestructiveHint) {
    text += "\nDestructive: asks for confirmation unless --yes is given.";
  } else if (tool.Annotations.ReadOnlyHint) {
    text += "\nRead only.";
  }
  return text;
}

std::string exampleOf(const catalog::Tool& tool, const std::string& path) {
  std::string first = "  vesk " + path;
  const std::string& arg = tool.CLI.Arg;
  const std::string& pairs = tool.CLI.Pairs;
  if (!pairs.empty()) {
    first += " " + ToUpperASCII(pairs) + "=value ANOTHER=value";
  } else if (!arg.empty()) {
    first += " <" + argumentLabel(arg) + ">";
  }
  std::vector<std::string> required = requiredOf(tool.InputSchema());
  std::sort(required.begin(), required.end());
  required.erase(std::unique(required.begin(), required.end()), required.end());
  for (const auto& p : required) {
    if (p == arg || p == pairs || p == "org" || p == "app_id") continue;
    std::string flag = flagName(p);
    first += " --" + flag + " <" + flag + ">";
  }
  std::vector<std::string> lines = {first};
  if (tool.Annotations.ReadOnlyHint) lines.push_back(first + " -o json");
  if (!arg.empty()) lines.push_back("  # a name or an id works for <" + argumentLabel(arg) + ">");
  return Join(lines, "\n");
}

std::string useLineOf(const catalog::Tool& tool, const std::string& verb) {
  if (!tool.CLI.Pairs.empty()) return verb + " KEY=value...";
  if (!tool.CLI.Arg.empty()) {
    if (tool.CLI.Arg == "app_id") return verb + " [app]";
    return verb + " <" + argumentLabel(tool.CLI.Arg) + ">";
  }
  return verb;
}

}  // namespace

void App::bindTool(cmdline::Command& cmd, const catalog::Tool& tool, const std::string& path) {
  auto bound = std::make_shared<boundTool>();
  bound->tool = &tool;
  bound->path = path;
  if (!tool.CLI.Pairs.empty()) {
    cmd.args = cmdline::ArbitraryArgs();
  } else if (!tool.CLI.Arg.empty()) {
    cmd.args = cmdline::MaximumNArgs(1);
  } else {
    cmd.args = cmdline::NoArgs();
  }
  // Help texts and flags are made only for the command that runs, shows its
  // help or is completed: a catalog of thousands of tools costs little more
  // at start than one of a few hundred.
  cmd.prepare = [this, bound](cmdline::Command& c) {
    const catalog::Tool& t = *bound->tool;
    c.longHelp = describeTool(t);
    c.example = exampleOf(t, bound->path);
    c.Flags().StringVar(&bound->inputText, "input", 'i', "",
                        "the tool's input as a JSON object, @file or - for stdin; flags override its fields");
    std::vector<std::string> taken = {"input"};
    bound->fields = planFields(t.InputSchema(), taken);
    for (auto& f : bound->fields) {
      if (resolverOf(f.property) != nullptr) {
        std::string usage = f.usage;
        if (HasSuffix(usage, "(required)")) usage.resize(usage.size() - 10);
        usage = std::string(TrimSpace(usage)) + " (name or id)";
        if (f.required) usage = std::string(TrimSpace(usage + " (required)"));
        f.usage = usage;
      }
      cmdline::Flag& flag = c.Flags().Var(std::make_unique<flagValue>(f.value, f.enumTyped), f.flag, 0, f.usage);
      if (f.kind == kind::kindBool) flag.noOptDefVal = "true";
      if (!f.enumChoices.empty()) {
        std::vector<std::string> choices = f.enumChoices;
        flag.complete = [choices](cmdline::Command&, const std::vector<std::string>&, std::string_view) {
          return cmdline::Completion{choices, cmdline::kCompNoFileComp};
        };
      }
    }
    for (auto& f : bound->fields) {
      if (!f.clear) continue;
      c.Flags().BoolVar(f.clear.get(), f.clearFlag, 0, false, Format("send null for --{}, which clears it", f.flag));
    }
  };
  cmd.action = [this, bound](cmdline::Command& c, const std::vector<std::string>& args) -> Status {
    const catalog::Tool& t = *bound->tool;
    json::Value input = json::Value::Object();
    if (!bound->inputText.empty()) {
      VESK_ASSIGN_OR_RETURN(input, readInput(bound->inputText));
    }
    VESK_ASSIGN_OR_RETURN(input, collectInput(bound->fields, input));
    if (bound->extension.before) VESK_RETURN_IF_ERROR(bound->extension.before(input));
    if (!t.CLI.Pairs.empty()) {
      // Entries of the property's own flag are kept; an object that came
      // with --input is replaced by the arguments.
      json::Value pairs = json::Value::Object();
      for (const auto& f : bound->fields) {
        if (f.property == t.CLI.Pairs && f.kind == kind::kindStringMap && f.value->given()) pairs = f.value->value();
      }
      for (const auto& a : args) {
        size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) return usageErrorf(Format("{} must look like KEY=value", Quote(a)));
        pairs.Set(a.substr(0, eq), json::Value::String(a.substr(eq + 1)));
      }
      if (!pairs.members.empty()) input.Set(t.CLI.Pairs, std::move(pairs));
    } else if (args.size() == 1) {
      if (input.Field(t.CLI.Arg) != nullptr) {
        std::string label = argumentLabel(t.CLI.Arg);
        return usageErrorf(Format("give the {} either as an argument or with --{}, not both", label, label));
      }
      input.Set(t.CLI.Arg, json::Value::String(args[0]));
    }
    const json::Value& schema = t.InputSchema();
    if (!orgFlag.empty() && schemaHas(schema, "org") && input.Field("org") == nullptr) {
      input.Set("org", json::Value::String(orgFlag));
    }
    if (!appFlag.empty() && schemaHas(schema, "app_id") && input.Field("app_id") == nullptr) {
      input.Set("app_id", json::Value::String(appFlag));
    }
    VESK_RETURN_IF_ERROR(prepare(c.Ctx(), t, input));
    return invokeWith(c.Ctx(), t, input, bound->extension.print);
  };
}

std::unique_ptr<cmdline::Command> App::toolCommand(const catalog::Tool& tool, const std::string& verb,
                                                   const std::string& path) {
  auto cmd = std::make_unique<cmdline::Command>(useLineOf(tool, verb), firstSentence(tool.Description));
  bindTool(*cmd, tool, path);
  return cmd;
}

void App::addToolCommands(cmdline::Command& root) {
  if (!catalog) return;
  // A group that no word of the command line names is never run, asked for
  // help or completed in this run; its tool commands are left out, so a
  // catalog of thousands of tools costs little more than one of hundreds.
  // The last word of a completion request is still being typed: it names
  // nothing, since other groups may begin with it.
  const size_t typed = words.size() - (completion && !words.empty() ? 1 : 0);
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
  for (const auto& tool : catalog->Tools) {
    const std::string& group = tool.CLI.Group;
    if (group.empty() || tool.CLI.Verb.empty()) continue;
    auto [at, fresh] = namedGroups.try_emplace(group, false);
    if (fresh) at->second = named(group, groupInfo(*catalog, group));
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
  groups.reserve(catalog->Groups.size() + 16);
  for (const auto& tool : catalog->Tools) {
    const std::string& verb = tool.CLI.Verb;
    const std::string& group = tool.CLI.Group;
    if (verb.empty()) continue;
    if (!group.empty()) {
      const bool full = namedGroups[group];
      if (anyNamed && !full) continue;
      auto it = groups.find(group);
      if (it == groups.end()) {
        if (root.FindChild(group) != nullptr) continue;
        const catalog::GroupInfo* info = groupInfo(*catalog, group);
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
      if (it->second.full) it->second.cmd->AddCommand(toolCommand(tool, verb, group + " " + verb));
      if (verb == "list") listTools[group] = &tool;
    } else {
      if (root.FindChild(verb) != nullptr) continue;
      auto cmd = toolCommand(tool, verb, verb);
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
      bindTool(group, *list->second, name);
    } else {
      // An action, so that a stray word is refused rather than shown help.
      group.action = [](cmdline::Command& c, const std::vector<std::string>&) -> Status {
        c.Out() << c.HelpText();
        return Ok();
      };
    }
    if (!full) continue;
    if (name == "apps") group.AddCommand(useCommand("app", "app", true));
    if (name == "orgs") group.AddCommand(useCommand("organization", "org", false));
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

Result<json::Value> App::readInput(std::string_view text) {
  std::string data;
  if (text == "-") {
    data.assign(std::istreambuf_iterator<char>(*Stdin), std::istreambuf_iterator<char>());
    if (Stdin->bad()) return usageErrorf("reading the input: read error");
  } else if (HasPrefix(text, "@")) {
    std::string path(text.substr(1));
    if (!dir.empty() && !HasPrefix(path, "/")) path = dir + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // Go's wording of a failed open: "open NAME: no such file or directory".
      std::string why = std::strerror(errno);
      if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
      return usageErrorf(Format("reading the input: open {}: {}", text.substr(1), why));
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    data = std::string(text);
  }
  auto v = json::ParseFirst(data);
  if (!v || !v->IsObject()) {
    return usageErrorf("the input must be a JSON object, such as '{\"org\": \"shop\"}'");
  }
  return std::move(*v);
}

Status App::confirm(const catalog::Tool& tool, const json::Value& input) {
  if (yes || !tool.Annotations.DestructiveHint) return Ok();
  if (!IsTerminal()) {
    return usageErrorf(Format("{} cannot be undone; pass --yes to run it without a terminal to confirm on", tool.Name));
  }
  std::string title(tool.Title.empty() ? tool.Name : tool.Title);
  std::string question = Format("{} on {}", title, host);
  if (!input.members.empty()) {
    std::vector<const json::Member*> members;
    for (const auto& m : input.members) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    std::vector<std::string> parts;
    for (const auto* m : members) parts.push_back(m->key.str() + "=" + json::Encode(m->value));
    question += " with " + Join(parts, " ");
  }
  question += ".\nThis cannot be undone. Continue? [y/N] ";
  *Stderr << question;
  Stderr->flush();
  std::string line;
  bool complete = false;
  char c;
  while (Stdin->get(c)) {
    line += c;
    if (c == '\n') {
      complete = true;
      break;
    }
  }
  if (!complete && TrimSpace(line).empty()) {
    *Stderr << "\n";
    Stderr->flush();
    return usageErrorf(Format("no answer on stdin; pass --yes to run {} without asking", tool.Name));
  }
  std::string answer = ToLower(TrimSpace(line));
  if (answer == "y" || answer == "yes") return Ok();
  return errCancelled;
}

Status App::invokeWith(const Context& ctx, const catalog::Tool& tool, const json::Value& input,
                       const std::function<Result<bool>(std::string_view)>& printHook) {
  VESK_RETURN_IF_ERROR(confirm(tool, input));
  VESK_ASSIGN_OR_RETURN(auto api, client());
  // The result is checked while it arrives, so that a large one is printed
  // soon after its last byte.
  render::Arrival arrival;
  // The input is a mapping: its members go out in ascending order of name.
  VESK_ASSIGN_OR_RETURN(std::string body, api->Call(ctx, tool.Name, json::EncodeSorted(input),
                                                    [&](std::string_view got) { arrival.Feed(got); }));
  if (printHook) {
    VESK_ASSIGN_OR_RETURN(bool handled, printHook(body));
    if (handled) return Ok();
  }
  return printFor(&tool, body, &arrival);
}

std::unique_ptr<cmdline::Command> App::callCommand() {
  auto cmd = std::make_unique<cmdline::Command>("call <tool> [input]", "Call any tool by name with JSON input");
  cmd->longHelp =
      "Call a tool by its MCP name with its input as a JSON object (or @file, or - for stdin).\n"
      "Every tool has a command too; vesk call is the escape hatch that works for every tool, also ones\n"
      "this CLI has no command for yet.\n"
      "\n"
      "  vesk call list_apps '{\"org\": \"shop\"}'\n"
      "  vesk call get_app --json '{\"app_id\": \"...\"}'";
  cmd->args = cmdline::RangeArgs(1, 2);
  cmd->completeArgs = [this](cmdline::Command&, const std::vector<std::string>& args, std::string_view) {
    cmdline::Completion out;
    out.directive = cmdline::kCompNoFileComp;
    if (!args.empty() || !catalog) return out;
    for (const auto& t : catalog->Tools) {
      out.candidates.push_back(std::string(t.Name) + "\t" + firstSentence(t.Description));
    }
    return out;
  };
  cmd->action = [this](cmdline::Command& c, const std::vector<std::string>& args) -> Status {
    json::Value input = json::Value::Object();
    if (args.size() == 2) {
      VESK_ASSIGN_OR_RETURN(input, readInput(args[1]));
    }
    const catalog::Tool* tool = catalog ? catalog->Tool(args[0]) : nullptr;
    catalog::Tool standIn;
    if (tool == nullptr) {
      standIn.Name = args[0];
      tool = &standIn;
    }
    return invoke(c.Ctx(), *tool, input);
  };
  return cmd;
}

}  // namespace vesk::cli
