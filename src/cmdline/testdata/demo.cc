// A small program built from the framework, for the tests that complete
// its command lines in real shells.
#include <iostream>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"

using namespace vesk::cmdline;

// Runs one command line and ends with status 0, or with 1 and the error's text on standard error.
int main(int argc, char** argv) {
  Command root("demo", "A demonstration of the framework");
  root.version = "1.0.0";
  root.SetOut(&std::cout);
  root.SetErr(&std::cerr);
  // The flags write to these locals through their addresses, so both must outlive the call to
  // Execute.
  std::string output;
  bool quiet = false;
  Flag& out = root.PersistentFlags().StringVar(&output, "output", 'o', "", "how to print results");
  // All three values come back whatever was typed, yet the shell tests expect "-o j" to offer json
  // alone, so the narrowing happens after this function. kCompNoFileComp keeps file names out.
  out.complete = [](Command&, const std::vector<std::string>&, std::string_view) {
    return Completion{{"json\tas JSON", "yaml\tas YAML", "table\tas a table"}, kCompNoFileComp};
  };
  root.PersistentFlags().BoolVar(&quiet, "quiet", 'q', false, "print names only");
  root.AddGroup("main", "Main Commands:");

  auto apps = std::make_unique<Command>("apps", "Manage apps");
  apps->groupID = "main";
  apps->args = NoArgs();
  auto get = std::make_unique<Command>("get <name>", "Show an app");
  get->args = MaximumNArgs(1);
  get->prepare = [](Command& c) {
    c.Flags().Int64Var(nullptr, "limit", 0, 0, "how many");
    // Without a completion function here, "--region n" falls back to file names, which the zsh and
    // fish tests expect as notes.txt; giving it one would change their answers.
    c.Flags().StringVar(nullptr, "region", 0, "", "where it runs");
  };
  // One name is the limit, as in MaximumNArgs(1), so a second word gets no offers.
  get->completeArgs = [](Command&, const std::vector<std::string>& args, std::string_view) {
    if (!args.empty()) return Completion{{}, kCompNoFileComp};
    return Completion{{"shop\tthe shop", "blog\tthe blog"}, kCompNoFileComp};
  };
  get->action = [](Command& c, const std::vector<std::string>& args) -> vesk::Status {
    c.Out() << "get " << (args.empty() ? "" : args[0]) << "\n";
    return vesk::Ok();
  };
  apps->AddCommand(std::move(get));
  auto list = std::make_unique<Command>("list", "List apps");
  list->action = [](Command& c, const std::vector<std::string>&) -> vesk::Status {
    c.Out() << "list\n";
    return vesk::Ok();
  };
  apps->AddCommand(std::move(list));
  root.AddCommand(std::move(apps));

  auto status = std::make_unique<Command>("status", "Show the status");
  status->args = NoArgs();
  status->action = [](Command& c, const std::vector<std::string>&) -> vesk::Status {
    c.Out() << "ok\n";
    return vesk::Ok();
  };
  root.AddCommand(std::move(status));

  // argv[0], the program's own name, is left out.
  auto result = root.Execute(std::vector<std::string>(argv + 1, argv + argc));
  if (!result) {
    std::cerr << "Error: " << result.error().Text() << "\n";
    return 1;
  }
  return 0;
}
