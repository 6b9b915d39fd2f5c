// The parsing rules of Go command-line programs, shared by the command
// (execution, Find) and completion. Private to the module.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmdline/command.h"
#include "cmdline/flags.h"

namespace vesk::cmdline::internal {

// The flags visible from one command, searched in order: its own, then
// those it inherits.
struct Scope {
  std::vector<const FlagSet*> sets;
  Flag* Long(std::string_view name) const;
  Flag* Short(char c) const;
};

struct Parsed {
  std::vector<std::string> args;  // positional arguments, "--" left out
  int argsLenAtDash = -1;
};

// Reads flags anywhere among the arguments until "--".
Status Parse(const Scope& scope, const std::vector<std::string>& args, Parsed& out);
// One occurrence of a flag; refusals read "invalid argument %q for %q flag: %v".
Status SetFlag(Flag& flag, std::string_view text);
// The words that are not flags nor (as far as the scope knows) flag values, up to "--".
std::vector<std::string> StripFlags(const Scope& scope, const std::vector<std::string>& args);
// args without the first word equal to x that is not a flag or a flag value.
std::vector<std::string> ArgsMinusFirst(const Scope& scope, const std::vector<std::string>& args,
                                        std::string_view x);
bool IsFlagArg(std::string_view arg);
// Scope of a command: its local flags, its persistent ones, then its ancestors'.
Scope ScopeOf(const Command& c);
// Flags for the help: the command's own, and those it inherits (nearest first,
// names already seen left out).
std::vector<const Flag*> LocalFlags(const Command& c);
std::vector<const Flag*> InheritedFlags(const Command& c);
// A flag as the help shows it: "-o, --output", the name of its argument
// ("string"; empty for a bool), the optional value written right after it
// ("[=\"info\"]") and the usage with the default appended.
struct FlagHelp {
  std::string names;
  std::string arg;
  std::string optional;
  std::string usage;
};
FlagHelp DescribeFlag(const Flag& f);
// Flags of the command that are not persistent.
const FlagSet* NonPersistent(const Command& c);

std::unique_ptr<Command> NewHelpCommand(Command& root);
std::unique_ptr<Command> NewCompletionCommand(Command& root);
std::unique_ptr<Command> NewCompleteRequestCommand();
// "unknown command %q for %q", with suggestions where c has subcommands.
Error UnknownCommand(const Command& c, std::string_view word);
// " Did you mean this?" lines for an unknown word at c, or "".
std::string Suggestions(const Command& c, std::string_view typed);
// Go's strconv.ParseInt(s, 0, 64), with its error texts.
Result<int64_t> ParseInt(std::string_view s);

}  // namespace vesk::cmdline::internal
