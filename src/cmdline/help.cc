// The help layout of Go command-line programs, which their users read
// without thinking: summary, Usage, Aliases, Examples, commands by group,
// Flags, Global Flags and the pointer to "[command] --help".
#include <ostream>

#include "base/format.h"
#include "base/strings.h"
#include "cmdline/command.h"
#include "cmdline/parse.h"

namespace vesk::cmdline {
namespace {

// Go's name padding: at least 11 columns, else the longest child name.
constexpr size_t kMinNamePadding = 11;

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string trimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\n' || s[end - 1] == '\t' || s[end - 1] == '\r' ||
                     s[end - 1] == '\v' || s[end - 1] == '\f')) {
    end--;
  }
  return std::string(s.substr(0, end));
}

bool listed(const Command& c) { return c.IsAvailable() || (c.Parent() && c.Parent()->HelpCommand() == &c); }

void commandLine(std::string& out, const Command& c, size_t padding) {
  out += "\n  ";
  out += c.Name();
  size_t n = runeCount(c.Name());
  if (n < padding) out.append(padding - n, ' ');
  out += ' ';
  out += c.shortHelp;
}

bool hasGroup(const Command& parent, const std::string& id) {
  for (const Group& g : parent.Groups()) {
    if (g.id == id) return true;
  }
  return false;
}

bool hasVisible(const std::vector<const Flag*>& flags) {
  for (const Flag* f : flags) {
    if (!f->hidden) return true;
  }
  return false;
}

}  // namespace

std::string Command::UsageText() {
  Prepare();
  InitDefaultFlags();
  std::string out = "Usage:";
  const bool subs = HasAvailableSubCommands();
  if (Runnable()) out += "\n  " + UseLine();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (!aliases_.empty()) {
    out += "\n\nAliases:\n  ";
    out += Name();
    for (const std::string& a : aliases_) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  std::vector<Command*> cmds;
  if (subs) {
    cmds = Commands();
    size_t padding = std::max(kMinNamePadding, maxNameLen_);
    if (groups_.empty()) {
      out += "\n\nAvailable Commands:";
      for (const Command* c : cmds) {
        if (listed(*c)) commandLine(out, *c, padding);
      }
    } else {
      for (const Group& g : groups_) {
        out += "\n\n" + g.title;
        for (const Command* c : cmds) {
          if (c->groupID == g.id && listed(*c)) commandLine(out, *c, padding);
        }
      }
      // A command in a group that the parent lacks is shown with the ungrouped ones.
      std::string extra;
      for (const Command* c : cmds) {
        if (listed(*c) && (c->groupID.empty() || !hasGroup(*this, c->groupID))) commandLine(extra, *c, padding);
      }
      if (!extra.empty()) out += "\n\nAdditional Commands:" + extra;
    }
  }
  std::vector<const Flag*> local = internal::LocalFlags(*this);
  if (hasVisible(local)) out += "\n\nFlags:\n" + trimRight(FlagUsages(local));
  std::vector<const Flag*> inherited = internal::InheritedFlags(*this);
  if (hasVisible(inherited)) out += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(inherited));
  // Commands with neither an action nor subcommands are topics to read about.
  std::string topics;
  for (const Command* c : cmds) {
    if (!c->Runnable() && !c->hidden && !c->HasAvailableSubCommands() && c != helpCommand_) {
      std::string path = c->CommandPath();
      topics += "\n  " + path;
      size_t pad = std::max(kMinNamePadding, CommandPath().size() + 1 + maxNameLen_);
      if (path.size() < pad) topics.append(pad - path.size(), ' ');
      topics += " " + c->shortHelp;
    }
  }
  if (!topics.empty()) out += "\n\nAdditional help topics:" + topics;
  if (subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  out += "\n";
  // Names and texts may come from elsewhere (a program's catalog, say) and
  // reach a terminal.
  return ShowControls(out);
}

std::string Command::HelpText() {
  Prepare();
  InitDefaultFlags();
  std::string out;
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  std::string trimmed = trimRight(text);
  if (!trimmed.empty()) out = ShowControls(trimmed) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

namespace internal {

std::unique_ptr<Command> NewHelpCommand(Command& root) {
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->longHelp = Format(
      "Help provides help for any command in the application.\n"
      "Simply type {} help [path to command] for full details.",
      root.Name());
  help->action = [](Command& cmd, const std::vector<std::string>& args) -> Status {
    Command& top = cmd.Root();
    // A topic that does not exist is the same mistake as the command line
    // that names it: the caller learns of it from the error, not from a page
    // of usage and success.
    VESK_ASSIGN_OR_RETURN(Command::Found found, top.Find(args));
    if (found.command->HasSubCommands() && !found.rest.empty()) {
      return UnknownCommand(*found.command, found.rest[0]);
    }
    cmd.Out() << found.command->HelpText();
    return Ok();
  };
  help->completeArgs = [](Command& cmd, const std::vector<std::string>& args, std::string_view toComplete) {
    Completion c;
    c.directive = kCompNoFileComp;
    auto found = cmd.Root().Find(args);
    if (!found || !found->rest.empty()) return c;
    for (const Command* sub : found->command->Commands()) {
      if (sub->IsAvailable() && HasPrefix(sub->Name(), toComplete)) {
        c.candidates.push_back(std::string(sub->Name()) + "\t" + sub->shortHelp);
      }
    }
    return c;
  };
  return help;
}

}  // namespace internal
}  // namespace vesk::cmdline
