/*
 * Builds the command tree, finds the command that a command line names and runs it. Execute stores
 * the context on the root, adds the default commands and lets Find go down by the leading words;
 * the found command's private execute then parses the remaining words, answers help and version,
 * checks the arguments and runs one pre-run hook and the action. Streams, persistent flags and
 * error mapping are looked up by climbing parent_ from the command towards the root. The index of
 * children is a cache whose keys are views of the children's own strings, so it must be dropped
 * before those strings change.
 */
#include "cmdline/command.h"

#include <algorithm>
#include <cassert>
#include <istream>
#include <ostream>

#include "base/format.h"
#include "base/strings.h"
#include "cmdline/parse.h"
#include "cmdline/usage.h"

namespace vesk::cmdline {
namespace {

// Below this many children a scan is cheaper than a hash index.
constexpr size_t kIndexFrom = 12;

// A stream without a buffer is in a failed state from the start, so writes to it do nothing and
// callers need no null check.
std::ostream& nullOut() {
  static std::ostream out(nullptr);
  return out;
}

std::istream& nullIn() {
  static std::istream in(nullptr);
  return in;
}

// Edit distance in one row instead of a full table: when the inner loop reaches j, row[j] still
// holds the value of the previous i, row[j - 1] the new one and diag the old row[j - 1]. "lst" to
// "list" is 1; "lits" to "list" is 2, as a swap costs two edits.
size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Reports the first stray word as an unknown command, so the refusal can carry suggestions when
// cmd has subcommands.
ArgsRule NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Status {
    if (!args.empty()) return internal::UnknownCommand(cmd, args[0]);
    return Ok();
  };
}

ArgsRule ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> Status { return Ok(); };
}

ArgsRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (int(args.size()) != n)
      return Refuse(UsageError::Kind::kArguments, Format("accepts {} arg(s), received {}", n, args.size()));
    return Ok();
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (int(args.size()) > n)
      return Refuse(UsageError::Kind::kArguments, Format("accepts at most {} arg(s), received {}", n, args.size()));
    return Ok();
  };
}

// Both ends are included: RangeArgs(1, 2) takes one or two arguments and refuses none or three.
ArgsRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> Status {
    if (int(args.size()) < min || int(args.size()) > max) {
      return Refuse(UsageError::Kind::kArguments,
                    Format("accepts between {} and {} arg(s), received {}", min, max, args.size()));
    }
    return Ok();
  };
}

Command::Command(std::string use, std::string shortHelp) : shortHelp(std::move(shortHelp)), use_(std::move(use)) {}

Command::~Command() = default;

void Command::SetUse(std::string use) {
  // The parent's index holds views of the name.
  if (parent_ != nullptr) {
    // Dropped before use_ changes, so that no key is left pointing into the old text; the next
    // FindChild that needs the index builds it again.
    parent_->indexed_ = false;
    parent_->index_.clear();
  }
  use_ = std::move(use);
  // The parent's maxNameLen_ is an upper bound: a shorter new name does not lower it.
  if (parent_ != nullptr) parent_->maxNameLen_ = std::max(parent_->maxNameLen_, Name().size());
}

// A view into use_, so it goes stale with SetUse. "get <name>" gives "get"; a use line without a
// space is the name as a whole.
std::string_view Command::Name() const {
  std::string_view u = use_;
  size_t sp = u.find(' ');
  return sp == std::string_view::npos ? u : u.substr(0, sp);
}

void Command::SetAliases(std::vector<std::string> aliases) {
  if (parent_ != nullptr) {
    parent_->indexed_ = false;
    parent_->index_.clear();
  }
  aliases_ = std::move(aliases);
}

// Takes ownership. The returned reference stays valid when more children are added, since
// children_ holds pointers and not the commands themselves.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  assert(child && child.get() != this);
  child->parent_ = this;
  maxNameLen_ = std::max(maxNameLen_, child->Name().size());
  Command& added = *child;
  children_.push_back(std::move(child));
  // An index already built is extended, not rebuilt. try_emplace keeps the earlier entry, so on a
  // clash the child added first wins, just as in index().
  if (indexed_) {
    index_.try_emplace(added.Name(), &added);
    for (const std::string& a : added.aliases_) index_.try_emplace(a, &added);
  }
  return added;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

void Command::index() const {
  index_.clear();
  index_.reserve(children_.size() * 2);
  for (const auto& child : children_) {
    index_.try_emplace(child->Name(), child.get());
    for (const std::string& a : child->aliases_) index_.try_emplace(a, child.get());
  }
  indexed_ = true;
}

// Up to 11 children are scanned; from 12 on the index answers, built on the first such lookup.
// Both ways must agree on clashes, or adding a child could change what an existing word means.
Command* Command::FindChild(std::string_view word) const {
  if (children_.size() < kIndexFrom) {
    // A name wins over an alias only by coming first, as in the index.
    for (const auto& child : children_) {
      if (child->Name() == word) return child.get();
      for (const std::string& a : child->aliases_) {
        if (a == word) return child.get();
      }
    }
    return nullptr;
  }
  if (!indexed_) index();
  auto it = index_.find(word);
  return it == index_.end() ? nullptr : it->second;
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  // The help command is runnable but is kept out here; completion lets it back in by comparing
  // with HelpCommand().
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return std::string(Name());
  std::string path = parent_->CommandPath();
  path += ' ';
  path += Name();
  return path;
}

std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use_ : use_;
  const Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  // Without the check of parent_, a root that has no completion command would compare null with
  // null and return here.
  if (parent_ != nullptr && parent_ == root->completionCommand_) return line;
  bool anyFlags = false;
  // Counts the local flags of this command only, but the persistent flags of its ancestors too, as
  // those are the ones a user can give here.
  for (const Command* c = this; c != nullptr && !anyFlags; c = c->parent_) {
    if (c == this && c->flags_ && c->flags_->HasVisible()) anyFlags = true;
    if (c->persistent_ && c->persistent_->HasVisible()) anyFlags = true;
  }
  if (anyFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

void Command::AddGroup(std::string id, std::string title) { groups_.push_back({std::move(id), std::move(title)}); }

FlagSet& Command::Flags() {
  if (!flags_) flags_ = std::make_unique<FlagSet>();
  return *flags_;
}

FlagSet& Command::PersistentFlags() {
  if (!persistent_) persistent_ = std::make_unique<FlagSet>();
  return *persistent_;
}

Flag* Command::LookupFlag(std::string_view name) const { return internal::ScopeOf(*this).Long(name); }

void Command::Prepare() {
  if (prepared_) return;
  // Set before the hook runs, so a hook that comes back to Prepare returns at once instead of
  // recursing.
  prepared_ = true;
  if (prepare) prepare(*this);
}

std::ostream& Command::Out() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return nullOut();
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return nullOut();
}

std::istream& Command::In() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return nullIn();
}

// Reads the root's context only, where Execute stores it. Before the first Execute, one shared
// background context serves.
const vesk::Context& Command::Ctx() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  if (c->ctx_) return *c->ctx_;
  static const vesk::Context background = vesk::Context::Background();
  return background;
}

void Command::InitDefaultFlags() {
  internal::Scope scope = internal::ScopeOf(*this);
  // A flag of that name visible from here, inherited or not, keeps the default one out; a taken
  // letter costs it only its shorthand, as 0 means none.
  if (scope.Long("help") == nullptr) {
    Flags().BoolVar(nullptr, "help", scope.Short('h') ? 0 : 'h', false, "help for " + std::string(Name()));
  }
  if (!version.empty() && scope.Long("version") == nullptr) {
    Flags().BoolVar(nullptr, "version", scope.Short('v') ? 0 : 'v', false, "version for " + std::string(Name()));
  }
}

void Command::InitDefaultCommands() {
  if (parent_ != nullptr) return Root().InitDefaultCommands();
  if (HasSubCommands()) {
    // A program's own command of this name is kept. helpCommand_ then stays null, and IsAvailable
    // treats that command like any other.
    if (helpCommand_ == nullptr && FindChild("help") == nullptr) {
      helpCommand_ = &AddCommand(internal::NewHelpCommand(*this));
    }
    if (FindChild("completion") == nullptr) completionCommand_ = &AddCommand(internal::NewCompletionCommand(*this));
  }
  if (FindChild("__complete") == nullptr) requestCommand_ = &AddCommand(internal::NewCompleteRequestCommand());
}

// Each round takes the first word that is no flag as a child's name and goes one level down, until
// no word or no matching child is left. Flags stay in rest wherever they stood: with a boolean
// --json, "apps --json get x" ends at get with "--json x".
Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  const bool anyFlag = std::any_of(args.begin(), args.end(), [](const std::string& a) { return HasPrefix(a, "-"); });
  Command* c = this;
  std::vector<std::string> rest = args;
  std::vector<std::string> words;
  while (true) {
    // Telling flag values from command words needs the flags declared.
    if (anyFlag && c->HasSubCommands()) c->Prepare();
    // Taken anew at each level, because the flags visible there decide whether the word after a
    // flag is its value.
    internal::Scope scope = internal::ScopeOf(*c);
    words = internal::StripFlags(scope, rest);
    if (words.empty()) break;
    Command* next = c->FindChild(words[0]);
    if (next == nullptr) break;
    next->calledAs_ = words[0];
    rest = internal::ArgsMinusFirst(scope, rest, words[0]);
    c = next;
  }
  // Only a root without an argument rule refuses the word here; for a deeper group, execute does
  // so after reading its flags.
  if (!c->args && c->parent_ == nullptr && c->HasSubCommands() && !words.empty()) {
    return internal::UnknownCommand(*c, words[0]);
  }
  return Found{c, std::move(rest)};
}

Result<Outcome> Command::Execute(const std::vector<std::string>& args) {
  return Execute(vesk::Context::Background(), args);
}

Result<Outcome> Command::Execute(const vesk::Context& ctx, const std::vector<std::string>& args) {
  Command& root = Root();
  root.ctx_ = ctx;
  root.InitDefaultCommands();
  VESK_ASSIGN_OR_RETURN(Found found, root.Find(args));
  return found.command->execute(found.rest);
}

Result<Outcome> Command::execute(const std::vector<std::string>& argv) {
  // The order matters: prepare may declare a help flag of its own, InitDefaultFlags fills in only
  // what is missing, and both must be done before the words are parsed.
  Prepare();
  InitDefaultFlags();
  std::vector<std::string> positional;
  // A "--help" among these words belongs to the line being completed, so parsing it here would
  // answer with the wrong help.
  if (this == Root().requestCommand_) {
    positional = argv;
  } else {
    internal::Parsed parsed;
    Status st = internal::Parse(internal::ScopeOf(*this), argv, parsed);
    if (!st) {
      // The nearest handler wins, and it is given the command that failed, not the one that holds
      // the handler.
      for (Command* c = this; c != nullptr; c = c->parent_) {
        if (c->flagErrorFunc) return c->flagErrorFunc(*this, st.error());
      }
      return st.error();
    }
    positional = std::move(parsed.args);
    argsLenAtDash_ = parsed.argsLenAtDash;
  }
  // Comes before the argument rule, so help is shown even with wrong arguments. A help flag
  // explicitly set to false goes on to the action.
  if (const Flag* help = LookupFlag("help"); help != nullptr && help->changed && help->value->String() == "true") {
    Out() << HelpText();
    return Outcome::kHelp;
  }
  if (!version.empty()) {
    const Flag* v = LookupFlag("version");
    if (v != nullptr && v->changed && v->value->String() == "true") {
      // versionTemplate is printed as it stands, so it has to bring its own line end.
      Out() << (versionTemplate.empty() ? std::string(Name()) + " version " + version + "\n" : versionTemplate);
      return Outcome::kVersion;
    }
  }
  if (!Runnable()) {
    // A group names its commands; a word that is none of them is a mistake,
    // not a request for help.
    if (args) VESK_RETURN_IF_ERROR(args(*this, positional));
    if (HasSubCommands() && !positional.empty()) return internal::UnknownCommand(*this, positional[0]);
    Out() << HelpText();
    return Outcome::kHelp;
  }
  if (args) VESK_RETURN_IF_ERROR(args(*this, positional));
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistentPreRun) {
      VESK_RETURN_IF_ERROR(c->persistentPreRun(*this, positional));
      // One hook only: a subcommand that sets its own replaces the root's, and must do that work
      // itself if it is still needed.
      break;
    }
  }
  VESK_RETURN_IF_ERROR(action(*this, positional));
  return Outcome::kRan;
}

namespace internal {

// The order is the order of precedence: local flags, own persistent ones, then those of each
// ancestor going up. It holds pointers to the sets that exist now, so take a new scope once
// Flags() may have created one.
Scope ScopeOf(const Command& c) {
  Scope s;
  if (const FlagSet* f = c.LocalFlagSet()) s.sets.push_back(f);
  for (const Command* p = &c; p != nullptr; p = p->Parent()) {
    if (const FlagSet* f = p->PersistentFlagSet()) s.sets.push_back(f);
  }
  return s;
}

std::vector<const Flag*> LocalFlags(const Command& c) {
  std::vector<const Flag*> out;
  for (const FlagSet* set : {c.LocalFlagSet(), c.PersistentFlagSet()}) {
    if (set == nullptr) continue;
    for (const auto& f : set->All()) out.push_back(f.get());
  }
  return out;
}

std::vector<const Flag*> InheritedFlags(const Command& c) {
  std::vector<const Flag*> out;
  std::vector<const Flag*> local = LocalFlags(c);
  // A name used by the command or by a nearer ancestor hides the farther flag, so a name comes up
  // at most once.
  auto seen = [&](const std::string& name) {
    auto same = [&](const Flag* f) { return f->name == name; };
    return std::any_of(local.begin(), local.end(), same) || std::any_of(out.begin(), out.end(), same);
  };
  for (const Command* p = c.Parent(); p != nullptr; p = p->Parent()) {
    if (const FlagSet* set = p->PersistentFlagSet()) {
      for (const auto& f : set->All()) {
        if (!seen(f->name)) out.push_back(f.get());
      }
    }
  }
  return out;
}

const FlagSet* NonPersistent(const Command& c) { return c.LocalFlagSet(); }

Error UnknownCommand(const Command& c, std::string_view word) {
  std::string suggestions = c.HasSubCommands() ? Suggestions(c, word) : std::string();
  return Refuse(UsageError::Kind::kUnknownCommand,
                Format("unknown command {} for {}{}", Quote(word), Quote(c.CommandPath()), suggestions));
}

// Compares names without regard to case, not aliases. "Lst" finds "list" by one edit; "dep" finds
// "deployments" as its beginning, though 8 edits apart. Without a match the result is empty, so
// the caller can append it unchecked.
std::string Suggestions(const Command& c, std::string_view typed) {
  const std::string lowTyped = ToLowerASCII(typed);
  std::string out;
  for (const Command* child : c.Commands()) {
    if (!child->IsAvailable()) continue;
    const std::string name = ToLowerASCII(child->Name());
    if (levenshtein(lowTyped, name) <= 2 || HasPrefix(name, lowTyped)) {
      out += "\t";
      out += child->Name();
      out += "\n";
    }
  }
  return out.empty() ? out : "\n\nDid you mean this?\n" + out;
}

}  // namespace internal
}  // namespace vesk::cmdline
