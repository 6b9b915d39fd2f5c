// Nested commands as Go command-line programs have them (the layout, error
// texts and completion protocol their users know): a tree of commands with
// aliases, groups, local and persistent flags, argument rules, hooks, help,
// a version flag and shell completion. Knows nothing of the program that
// uses it, and prints no errors: Execute returns an outcome or an error.
#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cmdline/flags.h"

namespace vesk::cmdline {

using Action = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;
// Checks the positional arguments; refusals are plain errors.
using ArgsRule = std::function<Status(const Command& cmd, const std::vector<std::string>& args)>;
// Maps an error met while reading flags into the error Execute returns.
using FlagErrorFunc = std::function<Error(Command& cmd, const Error& err)>;

// "unknown command %q for %q" for any argument.
ArgsRule NoArgs();
ArgsRule ArbitraryArgs();
// "accepts %d arg(s), received %d"
ArgsRule ExactArgs(int n);
// "accepts at most %d arg(s), received %d"
ArgsRule MaximumNArgs(int n);
// "accepts between %d and %d arg(s), received %d"
ArgsRule RangeArgs(int min, int max);

enum class Outcome { kRan, kHelp, kVersion };

struct Group {
  std::string id;
  std::string title;  // as the help prints it, "Resources:"
};

class Command {
 public:
  explicit Command(std::string use = {}, std::string shortHelp = {});
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The use line: its first word is the name, the rest labels the arguments ("get <name>").
  const std::string& Use() const { return use_; }
  void SetUse(std::string use);
  std::string_view Name() const;
  const std::vector<std::string>& Aliases() const { return aliases_; }
  void SetAliases(std::vector<std::string> aliases);

  std::string shortHelp;
  std::string longHelp;
  std::string example;  // printed as given under "Examples:"
  std::string groupID;  // a group of the parent, or none
  bool hidden = false;
  // On the root: adds --version (and -v unless taken), which prints versionTemplate
  // (default "<name> version <version>\n").
  std::string version;
  std::string versionTemplate;
  // Unset: any arguments, except that a command with subcommands refuses a
  // word that is none of them ("unknown command", with suggestions). A
  // command without an action shows its help when no word follows.
  ArgsRule args;
  // Unset: the command shows its help (Outcome::kHelp).
  Action action;
  // The nearest one from the running command up to the root runs before the action.
  Action persistentPreRun;
  // The nearest one up maps every flag parse error.
  FlagErrorFunc flagErrorFunc;
  // Completes positional arguments.
  CompleteFunc completeArgs;
  // Declares what is costly to declare for every command (flags, mostly):
  // runs once, before the command's flags are read, its help is shown or it is completed.
  std::function<void(Command&)> prepare;

  // The tree. Children are owned; names and aliases are found in constant time.
  Command& AddCommand(std::unique_ptr<Command> child);
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // Children sorted by name, as the help lists them.
  std::vector<Command*> Commands() const;
  // The child with this name or alias.
  Command* FindChild(std::string_view word) const;
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  // Shown in help and completion: not hidden, and runnable or with shown subcommands.
  bool IsAvailable() const;
  bool Runnable() const { return static_cast<bool>(action); }
  std::string CommandPath() const;
  std::string UseLine() const;
  void AddGroup(std::string id, std::string title);
  const std::vector<Group>& Groups() const { return groups_; }
  // The word that named this command in the last Find (its name or an alias).
  const std::string& CalledAs() const { return calledAs_; }

  // Flags of this command only, and flags inherited by all its descendants.
  FlagSet& Flags();
  FlagSet& PersistentFlags();
  // A flag visible from this command: its own, then inherited.
  Flag* LookupFlag(std::string_view name) const;
  // Positional arguments before "--" in the last parse; -1 without "--".
  int ArgsLenAtDash() const { return argsLenAtDash_; }
  // The sets as declared so far, without creating them.
  const FlagSet* LocalFlagSet() const { return flags_.get(); }
  const FlagSet* PersistentFlagSet() const { return persistent_.get(); }
  // The "help" command that InitDefaultCommands added under this root.
  const Command* HelpCommand() const { return helpCommand_; }
  // Runs prepare if it has not run yet.
  void Prepare();

  // Streams, inherited from the nearest ancestor that has them; unset
  // everywhere, output is dropped and input is empty.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& Out() const;
  std::ostream& Err() const;
  std::istream& In() const;
  // The context given to Execute on the root.
  const vesk::Context& Ctx() const;

  // Runs the command line (the words after the program name) from this root:
  // finds the command, reads its flags, runs the hooks and the action.
  Result<Outcome> Execute(const vesk::Context& ctx, const std::vector<std::string>& args);
  Result<Outcome> Execute(const std::vector<std::string>& args);

  // The deepest command named by the leading words, and the arguments left
  // once those words are taken out.
  struct Found {
    Command* command;
    std::vector<std::string> rest;
  };
  Result<Found> Find(const std::vector<std::string>& args);

  // Adds "help", "completion" and the hidden completion request commands
  // where missing; Execute does it too.
  void InitDefaultCommands();
  // Adds -h/--help and, with a version, --version/-v where missing.
  void InitDefaultFlags();

  // The help as -h prints it: long (or short) help, then the usage.
  std::string HelpText();
  std::string UsageText();

  // The completion answer for a command line whose last word is being typed.
  Completion Complete(const std::vector<std::string>& args);

 private:
  void index() const;
  Result<Outcome> execute(const std::vector<std::string>& args);

  std::string use_;
  std::vector<std::string> aliases_;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Group> groups_;
  Command* parent_ = nullptr;
  Command* helpCommand_ = nullptr;
  // The completion request gets its words as typed, flags and all; the
  // scripts' commands show their use line without "[flags]", as Go
  // programs do. Both are the root's own, added by InitDefaultCommands.
  Command* requestCommand_ = nullptr;
  Command* completionCommand_ = nullptr;
  std::unique_ptr<FlagSet> flags_;
  std::unique_ptr<FlagSet> persistent_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  std::optional<vesk::Context> ctx_;
  std::string calledAs_;
  size_t maxNameLen_ = 0;
  int argsLenAtDash_ = -1;
  bool prepared_ = false;
  mutable bool indexed_ = false;
  mutable std::unordered_map<std::string_view, Command*> index_;
};

// Completes from fixed choices ("value" or "value\tdescription") that begin
// with the typed text, in the given order, and never with file names.
CompleteFunc CompleteChoices(std::vector<std::string> choices);

// The script that makes the shell ask the program for completions
// ("bash", "zsh", "fish" or "powershell").
Status WriteCompletionScript(Command& root, std::string_view shell, bool descriptions, std::ostream& out);

}  // namespace vesk::cmdline
