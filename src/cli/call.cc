/*
 * Builds the command that runs a tool by its name. Its action reads the optional JSON input, looks
 * the tool up in the catalog and passes both to invoke, while completion offers the catalog's tool
 * names. Both cope with a catalog that is not there.
 */
#include "cli/call.h"

#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/names.h"
#include "cli/tool_run.h"
#include "cmdline/command.h"
#include "json/value.h"

namespace vesk::cli {

std::unique_ptr<cmdline::Command> callCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("call <tool> [input]", "Call any tool by name with JSON input");
  cmd->longHelp =
      "Call a tool by its MCP name with its input as a JSON object (or @file, or - for stdin).\n"
      "Every tool has a command too; vesk call is the escape hatch that works for every tool, also ones\n"
      "this CLI has no command for yet.\n"
      "\n"
      "  vesk call list_apps '{\"org\": \"shop\"}'\n"
      "  vesk call get_app --json '{\"app_id\": \"...\"}'";
  cmd->args = cmdline::RangeArgs(1, 2);
  cmd->completeArgs = [&app](cmdline::Command&, const std::vector<std::string>& args, std::string_view) {
    cmdline::Completion out;
    out.directive = cmdline::kCompNoFileComp;
    // Just the first argument is a tool name; for the input that follows, nothing is offered.
    if (!args.empty() || !app.catalog()) return out;
    for (const auto& t : app.catalog()->Tools) {
      out.candidates.push_back(std::string(t.Name) + "\t" + firstSentence(t.Description));
    }
    return out;
  };
  cmd->action = [&app](cmdline::Command& c, const std::vector<std::string>& args) -> Status {
    // With one argument the tool is sent this empty object.
    json::Value input = json::Value::Object();
    if (args.size() == 2) {
      VESK_ASSIGN_OR_RETURN(input, readInput(app, args[1]));
    }
    const catalog::Tool* tool = app.catalog() ? app.catalog()->Tool(args[0]) : nullptr;
    // Declared outside the if because tool may point to it until invoke returns. It carries
    // nothing but the name as typed.
    catalog::Tool standIn;
    if (tool == nullptr) {
      standIn.Name = args[0];
      tool = &standIn;
    }
    return invoke(app, c.Ctx(), *tool, input);
  };
  return cmd;
}

}  // namespace vesk::cli
