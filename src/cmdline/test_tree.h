// A small command tree for the tests: a root with persistent flags and
// groups, a group command with aliases, lazily declared flags, a command
// that counts arguments before "--", and a hidden one.
#pragma once
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"

namespace vesk::cmdline::testing {

// Words joined with " | ", for comparing lists in one line.
inline std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " | ") + x;
  return s;
}

// Flags, streams and hooks keep the addresses of this object's fields, and the lambdas capture
// this, so a Tree has to stay where it was built for as long as its commands can run.
struct Tree {
  Command root{"vesk", "The Vesk command line"};
  std::ostringstream out, err;
  std::string output, org;
  bool quiet = false, yes = false;
  // What ran: "<path> [args...]" or the hook's trace.
  std::vector<std::string> trace;
  // Goes up once for each prepare hook that runs, on apps or on get, so a test can tell when their
  // flags were declared and whether that was repeated.
  int prepared = 0;
  // Written only by the action of shell; -2 means that action has not run.
  int argsLenAtDash = -2;

  Tree() {
    root.SetOut(&out);
    root.SetErr(&err);
    root.version = "0.2.0";
    root.versionTemplate = "vesk 0.2.0\ncommit: abc\n";
    root.longHelp = "Vesk runs apps.\n\nExit codes: 0 ok, 1 error.";
    root.PersistentFlags().StringVar(&output, "output", 'o', "", "how to print results");
    root.PersistentFlags().BoolVar(&quiet, "quiet", 'q', false, "print names only");
    root.PersistentFlags().StringVar(&org, "org", 0, "", "the organization to work in");
    root.PersistentFlags().BoolVar(&yes, "yes", 'y', false, "do not ask");
    root.AddGroup("start", "Get started:");
    root.AddGroup("platform", "Resources:");
    root.persistentPreRun = [this](Command& c, const std::vector<std::string>&) -> Status {
      trace.push_back("pre " + c.CommandPath());
      return Ok();
    };

    auto login = leaf("login", "Sign in to Vesk");
    login->groupID = "start";
    login->args = NoArgs();
    root.AddCommand(std::move(login));

    auto apps = std::make_unique<Command>("apps", "Commands for apps");
    apps->SetAliases({"app", "a"});
    apps->groupID = "platform";
    apps->args = NoArgs();
    apps->example = "  vesk apps\n  vesk apps get shop";
    apps->action = [this](Command& c, const std::vector<std::string>& a) { return ran(c, a); };
    apps->prepare = [this](Command& c) {
      prepared++;
      c.Flags().Int64Var(nullptr, "limit", 0, 20, "how many to list");
      c.Flags().BoolVar(nullptr, "all", 'a', false, "list all");
    };
    auto get = leaf("get <name>", "Show one app");
    get->args = MaximumNArgs(1);
    get->prepare = [this](Command& c) {
      prepared++;
      c.Flags().DurationVar(nullptr, "wait", 'w', std::chrono::seconds(0), "how long to wait");
      c.Flags().StringSliceVar(nullptr, "field", 'f', {}, "fields to show");
      c.Flags().BoolVar(nullptr, "watch", 0, false, "keep watching").hidden = true;
    };
    // Both names come back whatever has been typed of the word, since the last parameter is
    // unused. "blog" has no description after a tab, so both forms are covered. After one argument
    // nothing more is offered, in step with MaximumNArgs(1).
    get->completeArgs = [](Command&, const std::vector<std::string>& args, std::string_view) {
      if (!args.empty()) return Completion{{}, kCompNoFileComp};
      return Completion{{"shop\tthe shop", "blog"}, kCompNoFileComp};
    };
    apps->AddCommand(std::move(get));
    auto del = leaf("delete <name>", "Delete an app");
    del->args = ExactArgs(1);
    apps->AddCommand(std::move(del));
    auto scale = leaf("scale <name> <count>", "Scale an app");
    scale->args = RangeArgs(1, 2);
    apps->AddCommand(std::move(scale));
    auto use = leaf("use <name>", "Remember the app");
    // A second hook besides the root's, with a prefix of its own, so the trace shows which of the
    // two ran for this command.
    use->persistentPreRun = [this](Command& c, const std::vector<std::string>&) -> Status {
      trace.push_back("own pre " + c.CommandPath());
      return Ok();
    };
    apps->AddCommand(std::move(use));
    // The move leaves the local pointer empty, so the children and hooks of apps must be in place
    // by now.
    root.AddCommand(std::move(apps));

    auto shell = leaf("shell [service] [-- command]", "Open a terminal");
    shell->groupID = "platform";
    shell->action = [this](Command& c, const std::vector<std::string>& a) {
      argsLenAtDash = c.ArgsLenAtDash();
      return ran(c, a);
    };
    root.AddCommand(std::move(shell));

    auto version = leaf("version", "Show the version");
    version->args = NoArgs();
    root.AddCommand(std::move(version));

    auto secret = leaf("secret", "Not listed");
    secret->hidden = true;
    root.AddCommand(std::move(secret));
  }

  // The caller owns the result and can still set its group, argument rule or hooks, or replace the
  // action, before moving it into a parent.
  std::unique_ptr<Command> leaf(std::string use, std::string summary) {
    auto c = std::make_unique<Command>(std::move(use), std::move(summary));
    c->action = [this](Command& cmd, const std::vector<std::string>& a) { return ran(cmd, a); };
    return c;
  }

  // Brackets keep word boundaries visible: the arguments "a b" and "c" add " [a b] [c]", and an
  // empty argument adds " []".
  Status ran(Command& c, const std::vector<std::string>& args) {
    std::string line = c.CommandPath();
    for (const std::string& a : args) line += " [" + a + "]";
    trace.push_back(line);
    return Ok();
  }

  // args leaves out the program's name. Nothing is reset between calls, so trace, prepared and the
  // streams add up over several runs of one Tree.
  Result<Outcome> Run(std::vector<std::string> args) { return root.Execute(args); }
};

}  // namespace vesk::cmdline::testing
