// The run of one tool command: its flags (made only when the command runs,
// shows its help or is completed), the input they assemble, the question
// before a destructive change, the call and the printing of its result.
// A tool with extra behaviour gets it from its row in the table of tool
// extensions (tool_run.cc).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/flags.h"
#include "json/value.h"

namespace vesk::catalog {
struct Tool;
}
namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

// Prints a result itself; false hands it on to the chosen output form.
using printHook = std::function<Result<bool>(std::string_view body)>;

// Extra behaviour of one tool command; empty for nearly every tool.
struct toolExtension {
  // Changes the collected input before the positional argument and the
  // context are added.
  std::function<Status(json::Value& input)> before;
  printHook print;
};

// Makes the extension of a tool command when its flags are declared: it
// may declare more flags on cmd, and its hooks may read them.
using toolExtensionBuilder = toolExtension (*)(App& app, cmdline::Command& cmd);
struct toolExtensionRow {
  std::string_view tool;
  toolExtensionBuilder build;
};
// The row for a tool, or null.
const toolExtensionRow* toolExtensionOf(std::string_view tool);

class toolRun {
 public:
  toolRun(App& app, const catalog::Tool& tool, std::string path)
      : app_(app), tool_(tool), path_(std::move(path)) {}

  // Makes cmd run the tool: its argument rule now, its help texts and
  // flags on first need.
  static void bind(App& app, cmdline::Command& cmd, const catalog::Tool& tool, std::string path);

  // Declares the flags and help texts on cmd.
  void declare(cmdline::Command& cmd);
  // The input from --input, the flags, the extension, the positional
  // arguments and the context options.
  Result<json::Value> collect(const std::vector<std::string>& args);
  // collect, then names to ids, then invoke.
  Status run(const Context& ctx, const std::vector<std::string>& args);

 private:
  App& app_;
  const catalog::Tool& tool_;
  std::string path_;
  std::string inputText_;
  std::vector<field> fields_;
  toolExtension extension_;
};

// --input's text: a JSON object, @file or - for standard input.
Result<json::Value> readInput(App& app, std::string_view text);
// Asks before a destructive tool unless --yes; errCancelled when declined.
// An interrupt ends the question at once (errCancelled).
Status confirm(App& app, const Context& ctx, const catalog::Tool& tool, const json::Value& input);
// confirm, call and print (through print when it handles the result).
// check is the command line that shows the outcome of an interrupted
// change; empty: the group's list command, if any.
Status invoke(App& app, const Context& ctx, const catalog::Tool& tool, const json::Value& input,
              const printHook& print = nullptr, std::string check = "");

}  // namespace vesk::cli
