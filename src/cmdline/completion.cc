// Shell completion: the hidden request commands that answer with
// candidates and a directive, and the "completion" command whose scripts
// ask them. The protocol is that of Go command-line programs.
#include <algorithm>
#include <ostream>

#include "base/format.h"
#include "base/strings.h"
#include "cmdline/command.h"
#include "cmdline/parse.h"
#include "cmdline/scripts.h"
#include "cmdline/usage.h"

namespace vesk::cmdline {
namespace {

// Both words lead to the same command: the second is its alias, and the one used decides whether
// descriptions are printed.
constexpr std::string_view kRequest = "__complete";
constexpr std::string_view kRequestNoDesc = "__completeNoDesc";

// Names the bits that are set, in the order of the table, for the diagnostic line; no bit at all
// reads as the default. kCompNoFileComp with kCompKeepOrder gives "ShellCompDirectiveNoFileComp,
// ShellCompDirectiveKeepOrder".
std::string directiveText(Directive d) {
  if (d >= 64) return Format("ERROR: unexpected ShellCompDirective value: {}", d);
  static constexpr std::pair<Directive, std::string_view> kNames[] = {
      {kCompError, "ShellCompDirectiveError"},
      {kCompNoSpace, "ShellCompDirectiveNoSpace"},
      {kCompNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kCompFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kCompFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kCompKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string out;
  for (auto [bit, name] : kNames) {
    if ((d & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// Takes the name without dashes, so its length has to tell the two kinds apart: one character is
// looked up as a shorthand, anything else as a long name.
const Flag* findFlag(const Command& c, std::string_view name) {
  internal::Scope scope = internal::ScopeOf(c);
  if (name.size() == 1) return scope.Short(name[0]);
  return scope.Long(name);
}

// How the word being typed is to be read. With flag set, toComplete is the value part alone; with
// flag null, it is the whole word, an argument or a flag name.
struct FlagTarget {
  const Flag* flag = nullptr;
  // The words before the one being typed, without a flag that waits for that word as its value.
  std::vector<std::string> args;
  std::string toComplete;
  std::optional<Error> err;  // a flag the command does not have
  // Lets completions ignore err when a "--" came before, since the word is then a plain argument.
  bool unknownFlag = false;
};

// Whether the word being completed is a flag's value ("--output=j", or
// "--output" then "j"), and which flag's.
FlagTarget flagTarget(const Command& c, const std::vector<std::string>& args, std::string_view last) {
  FlagTarget t{nullptr, args, std::string(last), std::nullopt};
  std::string name;
  bool withEqual = false;
  if (!last.empty() && last[0] == '-') {
    const size_t eq = last.find('=');
    if (eq == std::string_view::npos) return t;  // a flag name being typed
    if (HasPrefix(last.substr(0, eq), "--")) {
      // In "--output=j" the equals sign is at 8, so the name is the 6 characters from 2 on,
      // "output", and "j" is left to complete. In "-vo=j" it is at 3, and the name is the one
      // before it, "o".
      name = last.substr(2, eq - 2);
    } else {
      name = last.substr(eq - 1, 1);  // the last of combined shorthands
    }
    t.toComplete = last.substr(eq + 1);
    withEqual = true;
  } else if (!args.empty()) {
    const std::string& prev = args.back();
    if (internal::IsFlagArg(prev) && prev.find('=') == std::string::npos) {
      name = HasPrefix(prev, "--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      // Its value is the word still being typed. Left in, the flag would take the "--" that
      // completions appends as its value.
      t.args.pop_back();
    }
  }
  if (name.empty()) return t;
  t.flag = findFlag(c, name);
  if (t.flag == nullptr) {
    // Puts the words back as typed, so that they can still serve as arguments when the caller sets
    // err aside.
    t.args = args;
    t.toComplete = std::string(last);
    t.err = Error::New(Format("subcommand '{}' does not support flag '{}'", c.Name(), name));
    t.unknownFlag = true;
    return t;
  }
  // noOptDefVal is what the flag takes when given bare, so such a flag has a value only after "="
  // and never claims the next word.
  if (!withEqual && !t.flag->noOptDefVal.empty()) {
    // A boolean before the word: the word is an argument after all.
    t.args = args;
    t.flag = nullptr;
  }
  return t;
}

// The two forms are matched separately: a typed "-" brings both, "--" only the long one. A tab
// parts the candidate from its description.
void flagNameCandidates(const Flag& f, std::string_view toComplete, std::vector<std::string>& out) {
  if (f.hidden) return;
  const std::string longName = "--" + f.name;
  if (HasPrefix(longName, toComplete)) out.push_back(longName + "\t" + f.usage);
  if (f.shorthand != 0) {
    const std::string shortName = std::string("-") + f.shorthand;
    if (HasPrefix(shortName, toComplete)) out.push_back(shortName + "\t" + f.usage);
  }
}

// Goes by the name of the type: a new list type needs "Slice" or "Array" in it to be offered again
// after its first use.
bool repeatable(const Flag& f) {
  const std::string type = f.value->Type();
  return type.find("Slice") != std::string::npos || type.find("Array") != std::string::npos;
}

bool isSetTrue(const Command& c, std::string_view name) {
  const Flag* f = c.LookupFlag(name);
  return f != nullptr && f->changed && f->value->String() == "true";
}

// Finds the command from all words but the last, then completes that one as a flag name, or from
// the subcommands and the completion function of the flag or command. The parse sets the tree's
// real flags, which is how given flags are recognised below. The error returns come before out is
// touched, so the caller's default directive stands.
Status completions(Command& root, const std::vector<std::string>& words, Completion& out) {
  const std::string last = words.empty() ? std::string() : words.back();
  // The test for empty matters: an empty vector has no position before its end.
  std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);
  auto found = root.Find(before);
  if (!found) {
    return Error::New(Format("unable to find a command for arguments: [{}]", Join(before, " ")));
  }
  Command& cmd = *found->command;
  // Find need not have prepared the command it ends at. Its flags and the default ones must exist
  // before flagTarget, which would report them as unknown.
  cmd.Prepare();
  cmd.InitDefaultFlags();
  FlagTarget target = flagTarget(cmd, found->rest, last);

  // One parse with a "--" added tells whether a "--" came before: then
  // every later word is an argument and no flag is completed.
  bool flagCompletion = true;
  std::vector<std::string> probe = target.args;
  // Where the parser stops shows which "--" it met. "a b" plus "--" has 2 arguments before the
  // dash and 2 in all, so ours was the first. "a -- b" plus "--" has 1 before it and 3 in all, so
  // another came earlier.
  probe.push_back("--");
  internal::Parsed parsed;
  Status st = internal::Parse(internal::ScopeOf(cmd), probe, parsed);
  if (!st) {
    return Error::New(
        Format("Error while parsing flags from args [{}]: {}", Join(target.args, " "), st.error().Text()));
  }
  // A flag still waiting for its value ("-o" then the word) takes the
  // added "--" as that value: then no "--" came before, and no word of
  // the command line is to be dropped.
  if (parsed.argsLenAtDash >= 0 && parsed.argsLenAtDash != int(parsed.args.size())) {
    flagCompletion = false;
    // After an earlier "--" the added one is parsed as a plain argument, which the completion
    // function must not see.
    parsed.args.pop_back();
  }
  std::vector<std::string> args = std::move(parsed.args);
  if (target.err && !(target.unknownFlag && !flagCompletion)) return *target.err;
  // Such a line only prints help or the version, so no candidates are offered for it.
  if (isSetTrue(cmd, "help") || (!cmd.version.empty() && isSetTrue(cmd, "version"))) {
    out.directive = kCompNoFileComp;
    return Ok();
  }
  const Flag* flag = flagCompletion ? target.flag : nullptr;
  const std::string& toComplete = target.toComplete;

  if (target.flag == nullptr && !toComplete.empty() && toComplete[0] == '-' &&
      toComplete.find('=') == std::string::npos && flagCompletion) {
    for (const auto& set : {internal::InheritedFlags(cmd), internal::LocalFlags(cmd)}) {
      std::vector<const Flag*> sorted = set;
      std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
      for (const Flag* f : sorted) {
        // changed comes from the parse above: a flag already given is not offered again unless it
        // can take several values.
        if (!f->changed || repeatable(*f)) flagNameCandidates(*f, toComplete, out.candidates);
      }
    }
    out.directive = kCompNoFileComp;
    if (out.candidates.size() == 1 && HasSuffix(out.candidates[0], "=")) out.directive = kCompNoSpace;
    return Ok();
  }
  out.directive = kCompDefault;
  if (target.flag == nullptr) {
    // Subcommand names are offered only before any argument and any local flag of this command.
    // Persistent flags do not count, as they may stand before the subcommand's name.
    bool localGiven = false;
    if (const FlagSet* local = internal::NonPersistent(cmd)) {
      for (const auto& f : local->All()) localGiven = localGiven || f->changed;
    }
    if (args.empty() && !localGiven) {
      for (const Command* sub : cmd.Commands()) {
        if (sub->IsAvailable() || sub == cmd.HelpCommand()) {
          if (HasPrefix(sub->Name(), toComplete)) {
            out.candidates.push_back(std::string(sub->Name()) + "\t" + sub->shortHelp);
          }
          // Set even if no name fits the typed text, so a group does not fall back to file names;
          // a completion function below may still replace it.
          out.directive = kCompNoFileComp;
        }
      }
    }
  }
  const CompleteFunc* fn = nullptr;
  if (flag != nullptr) {
    fn = flag->complete ? &flag->complete : nullptr;
    if (fn == nullptr && flag->noFileNames) out.directive = kCompNoFileComp;
  } else if (cmd.completeArgs) {
    fn = &cmd.completeArgs;
  }
  if (fn != nullptr) {
    // A list flag takes "a,b,c": the word after the last comma is the one
    // being typed, and the candidates keep what came before it.
    std::string_view head;
    std::string_view typed = toComplete;
    if (flag != nullptr && (flag->commaList || repeatable(*flag))) {
      // For "a,b,c" the last comma is at 3: head becomes "a,b," and typed "c", so a candidate "cd"
      // goes out as "a,b,cd".
      const size_t comma = typed.rfind(',');
      if (comma != std::string_view::npos) {
        head = typed.substr(0, comma + 1);
        typed.remove_prefix(comma + 1);
      }
    }
    Completion more = (*fn)(cmd, args, typed);
    if (!head.empty()) {
      // The comma at the end of head is cut off first, or Split would see an empty item after it.
      // "a,b," gives "a" and "b".
      const std::vector<std::string> chosen = Split(head.substr(0, head.size() - 1), ",");
      for (std::string& c : more.candidates) {
        const std::string_view value = std::string_view(c).substr(0, c.find('\t'));
        // Items already in the list are not offered twice. The comparison uses the value alone, as
        // a candidate may carry a description after a tab.
        if (std::find(chosen.begin(), chosen.end(), value) != chosen.end()) continue;
        out.candidates.push_back(std::string(head) + c);
      }
    } else {
      out.candidates.insert(out.candidates.end(), more.candidates.begin(), more.candidates.end());
    }
    out.directive = more.directive;
  }
  return Ok();
}

// Gives a name fit for a shell function: each character other than a letter or digit becomes an
// underscore, so "my-tool" turns into "my_tool". The cast is needed because isalnum is undefined
// for negative values.
std::string scriptName(std::string_view name) {
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

std::unique_ptr<Command> shellCommand(Command& root, std::string shell, std::string longHelp) {
  auto cmd = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell);
  cmd->longHelp = std::move(longHelp);
  cmd->args = NoArgs();
  cmd->completeArgs = [](Command&, const std::vector<std::string>&, std::string_view) {
    return Completion{{}, kCompNoFileComp};
  };
  // No variable is bound to the flag; the action reads it back by its name through isSetTrue.
  cmd->Flags().BoolVar(nullptr, "no-descriptions", 0, false, "disable completion descriptions");
  // root is held by reference and must outlive this command. InitDefaultCommands hangs it under
  // that same root, which owns it.
  cmd->action = [&root, shell](Command& self, const std::vector<std::string>&) -> Status {
    return WriteCompletionScript(root, shell, !isSetTrue(self, "no-descriptions"), self.Out());
  };
  return cmd;
}

}  // namespace

// The choices move into the returned function, so they live as long as it does.
CompleteFunc CompleteChoices(std::vector<std::string> choices) {
  return [choices = std::move(choices)](Command&, const std::vector<std::string>&, std::string_view toComplete) {
    Completion out{{}, kCompNoFileComp | kCompKeepOrder};
    for (const std::string& c : choices) {
      if (HasPrefix(c, toComplete)) out.candidates.push_back(c);
    }
    return out;
  };
}

// Answers within the process what the request command prints, for the whole tree whichever command
// it is called on. The flags read from args stay set in the tree afterwards.
Completion Command::Complete(const std::vector<std::string>& args) {
  Command& root = Root();
  root.InitDefaultCommands();
  Completion out;
  // A failed request still gets its directive; the shells then offer files.
  (void)completions(root, args, out);
  return out;
}

namespace internal {

std::unique_ptr<Command> NewCompleteRequestCommand() {
  auto cmd = std::make_unique<Command>(std::string(kRequest) + " [command-line]",
                                       "Request shell completion choices for the specified command-line");
  cmd->SetAliases({std::string(kRequestNoDesc)});
  cmd->hidden = true;
  // The scripts always send the word being typed, empty as it may be.
  cmd->args = [](const Command&, const std::vector<std::string>& args) -> Status {
    if (args.empty()) return Refuse(UsageError::Kind::kArguments, "requires at least 1 arg(s), only received 0");
    return Ok();
  };
  cmd->longHelp = Format(
      "{} is a special command that is used by the shell completion logic\n"
      "to request completion choices for the specified command-line.",
      kRequest);
  // Prints one candidate per line, then a colon and the directive's number. That last line is
  // written after a failure too and the action still succeeds, so the script gets an answer it can
  // read.
  cmd->action = [](Command& self, const std::vector<std::string>& args) -> Status {
    Completion comp;
    Status st = completions(self.Root(), args, comp);
    // Diagnostics go to standard error, which the scripts discard.
    if (!st) self.Err() << "[Error] " << st.error().Text() << "\n";
    // Find recorded the word this command was called by, so the alias can be told from the name.
    const bool noDesc = self.CalledAs() == kRequestNoDesc;
    std::ostream& out = self.Out();
    for (std::string_view c : comp.candidates) {
      if (noDesc) c = c.substr(0, c.find('\t'));
      // A line is one candidate to the script, so a description of several lines is cut after its
      // first.
      c = c.substr(0, c.find('\n'));
      out << TrimSpace(c) << "\n";
    }
    out << ":" << comp.directive << "\n";
    self.Err() << "Completion ended with directive: " << directiveText(comp.directive) << "\n";
    return Ok();
  };
  return cmd;
}

// The command has no action, so on its own it shows its help; the work is done by one subcommand
// per shell. The root's name is put into the help texts now, and a later SetUse on the root does
// not reach them.
std::unique_ptr<Command> NewCompletionCommand(Command& root) {
  const std::string name(root.Name());
  auto cmd = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  cmd->longHelp = Format(
      "Generate the autocompletion script for {} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      name);
  cmd->args = NoArgs();
  cmd->completeArgs = [](Command&, const std::vector<std::string>&, std::string_view) {
    return Completion{{}, kCompNoFileComp};
  };
  cmd->AddCommand(shellCommand(root, "bash", Format(
      "Generate the autocompletion script for the bash shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <({0} completion bash)\n\n"
      "To load completions for every new session, execute once:\n\n"
      "\t{0} completion bash > ~/.local/share/bash-completion/completions/{0}\n\n"
      "You will need to start a new shell for this setup to take effect.\n", name)));
  // Doubled braces stand for single ones in the format text, so the help reads "${fpath[1]}".
  cmd->AddCommand(shellCommand(root, "zsh", Format(
      "Generate the autocompletion script for the zsh shell.\n\n"
      "If shell completion is not already enabled in your environment you will need\n"
      "to enable it.  You can execute the following once:\n\n"
      "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <({0} completion zsh)\n\n"
      "To load completions for every new session, execute once:\n\n"
      "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
      "You will need to start a new shell for this setup to take effect.\n", name)));
  cmd->AddCommand(shellCommand(root, "fish", Format(
      "Generate the autocompletion script for the fish shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\t{0} completion fish | source\n\n"
      "To load completions for every new session, execute once:\n\n"
      "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n\n"
      "You will need to start a new shell for this setup to take effect.\n", name)));
  cmd->AddCommand(shellCommand(root, "powershell", Format(
      "Generate the autocompletion script for powershell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
      "To load completions for every new session, add the output of the above command\n"
      "to your powershell profile.\n", name)));
  return cmd;
}

}  // namespace internal

// An unknown shell is refused before anything is written. The script is put together in memory and
// goes out in one piece.
Status WriteCompletionScript(Command& root, std::string_view shell, bool descriptions, std::ostream& out) {
  std::string_view tmpl;
  if (shell == "bash") tmpl = internal::kBashScript;
  else if (shell == "zsh") tmpl = internal::kZshScript;
  else if (shell == "fish") tmpl = internal::kFishScript;
  else if (shell == "powershell") tmpl = internal::kPowerShellScript;
  else return Error::New(Format("no completion script for {}", Quote(shell)));
  const std::string name(root.Name());
  const std::string fn = scriptName(name);
  // The choice about descriptions is fixed in the script itself, through the request word it will
  // send.
  const std::string_view request = descriptions ? kRequest : kRequestNoDesc;
  std::string text;
  text.reserve(tmpl.size() + 256);
  // One pass over the template: text put in for a placeholder is not searched again, and a percent
  // sign that starts none of the three is copied as it is. compare stops at the end of the text,
  // so a cut-off placeholder there needs no check of its own.
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl.compare(i, 6, "%NAME%") == 0) {
      text += name;
      i += 6;
    } else if (tmpl.compare(i, 4, "%FN%") == 0) {
      text += fn;
      i += 4;
    } else if (tmpl.compare(i, 5, "%REQ%") == 0) {
      text += request;
      i += 5;
    } else {
      text += tmpl[i++];
    }
  }
  out << text;
  return Ok();
}

}  // namespace vesk::cmdline
