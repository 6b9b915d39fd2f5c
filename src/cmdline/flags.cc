/*
 * Binds named flags to typed variables, reads command-line words into them and lays out their help
 * lines. A declaration passes through makeFlag and add, which records the default's text before
 * parsing can change it. Parse walks the words and gives flag words to parseLong or parseShort;
 * both look the flag up through the Scope and end in SetFlag, which calls the value's Set and then
 * marks the flag changed. StripFlags and ArgsMinusFirst walk the same kind of words without
 * setting anything, to tell command names from flag values. FlagUsages aligns what DescribeFlag
 * says of each visible flag.
 */
#include "cmdline/flags.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "base/format.h"
#include "cmdline/parse.h"
#include "cmdline/usage.h"

namespace vesk::cmdline {
namespace {

// Builtin values keep their zero value's text so that the help can leave
// an unchanged default out, as it does for Go's own types.
class stringValue final : public Value {
 public:
  // A null target falls back to own_, so p_ is never null and the other methods need no check.
  // Because p_ may point into the object itself, a value must stay at one address. The default is
  // written at once, over whatever the target held.
  stringValue(std::string* p, std::string def) : p_(p ? p : &own_) { *p_ = std::move(def); }
  Status Set(std::string_view text) override {
    p_->assign(text);
    return Ok();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }

 private:
  std::string own_;
  std::string* p_;
};

// Spellings are compared whole and case matters: "True" and "TRUE" pass, while "tRUE" and "yes"
// get the error, worded as Go's strconv does.
Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Error::New("strconv.ParseBool: parsing " + Quote(s) + ": invalid syntax");
}

class boolValue final : public Value {
 public:
  boolValue(bool* p, bool def) : p_(p ? p : &own_) { *p_ = def; }
  Status Set(std::string_view text) override {
    VESK_ASSIGN_OR_RETURN(*p_, parseBool(text));
    return Ok();
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool own_ = false;
  bool* p_;
};

class int64Value final : public Value {
 public:
  int64Value(int64_t* p, int64_t def) : p_(p ? p : &own_) { *p_ = def; }
  Status Set(std::string_view text) override {
    VESK_ASSIGN_OR_RETURN(*p_, internal::ParseInt(text));
    return Ok();
  }
  // Shows the number in decimal whatever the input's form was: a flag set with "0x1F" reads back
  // as "31".
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "int64"; }

 private:
  int64_t own_ = 0;
  int64_t* p_;
};

class durationValue final : public Value {
 public:
  durationValue(Duration* p, Duration def) : p_(p ? p : &own_) { *p_ = def; }
  Status Set(std::string_view text) override {
    VESK_ASSIGN_OR_RETURN(*p_, ParseDuration(text));
    return Ok();
  }
  std::string String() const override { return FormatDuration(*p_); }
  std::string Type() const override { return "duration"; }

 private:
  Duration own_{0};
  Duration* p_;
};

// A list that grows with each occurrence of its flag. It keeps its own changed_ because Set has no
// access to the Flag that holds it.
class stringSliceValue final : public Value {
 public:
  stringSliceValue(std::vector<std::string>* p, std::vector<std::string> def) : p_(p ? p : &own_) {
    *p_ = std::move(def);
  }
  Status Set(std::string_view text) override {
    // The default gives way to the first occurrence only. With default {x}, "a,b" clears the list
    // and leaves {a, b}; a later "c" makes it {a, b, c}.
    if (!changed_) p_->clear();
    changed_ = true;
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      // Without a further comma the count is npos, which takes the rest of the text. Empty pieces
      // are kept, so "a,,b" gives "a", "" and "b".
      p_->emplace_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return Ok();
  }
  // An empty list must print as "[]", the text that DefaultIsZero compares with.
  std::string String() const override {
    std::string s = "[";
    for (size_t i = 0; i < p_->size(); i++) {
      if (i > 0) s += ',';
      s += (*p_)[i];
    }
    return s + "]";
  }
  std::string Type() const override { return "stringSlice"; }

 private:
  std::vector<std::string> own_;
  std::vector<std::string>* p_;
  bool changed_ = false;
};

std::unique_ptr<Flag> makeFlag(std::unique_ptr<Value> v, std::string name, char shorthand, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  // The raw pointer has to be read before the move below empties v. Code reaches the value through
  // this pointer; owned only keeps it alive and stays null when the caller owns the value.
  f->value = v.get();
  f->owned = std::move(v);
  return f;
}

// The type name in the help: a back-quoted word in the usage names the
// value (and loses its quotes); otherwise the type, in Go's short words.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  const std::string& usage = f.usage;
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    // A lone back quote names nothing, so the usage stays as written and the type's name is used.
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      // Only the first quoted word counts: "read the `path` given" yields the name "path" and the
      // text "read the path given".
      std::string rest = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, rest};
    }
  }
  std::string name = f.value->Type();
  // An empty name makes the help show no argument at all, as a boolean is normally given without
  // one.
  if (name == "bool") name = "";
  else if (name == "float64") name = "float";
  else if (name == "int64") name = "int";
  else if (name == "uint64") name = "uint";
  else if (name == "stringSlice") name = "strings";
  else if (name == "intSlice") name = "ints";
  else if (name == "boolSlice") name = "bools";
  return {name, usage};
}

}  // namespace

std::string Flag::DisplayName() const {
  if (shorthand != 0) return std::string("-") + shorthand + ", --" + name;
  return "--" + name;
}

// Judges the text that add stored, not the current value, so the answer stays the same after
// parsing. The concrete class decides which text means zero; values of other classes meet the
// general list at the end.
bool Flag::DefaultIsZero() const {
  if (dynamic_cast<const boolValue*>(value)) return defValue == "false";
  if (dynamic_cast<const durationValue*>(value)) return defValue == "0" || defValue == "0s";
  if (dynamic_cast<const int64Value*>(value)) return defValue == "0";
  if (dynamic_cast<const stringValue*>(value)) return defValue.empty();
  if (dynamic_cast<const stringSliceValue*>(value)) return defValue == "[]";
  return defValue == "false" || defValue == "<nil>" || defValue.empty() || defValue == "0";
}

// Names must be unique within a set, since Lookup stops at the first match.
Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  assert(Lookup(f->name) == nullptr && "flag defined twice");
  // The value still holds its default here. Read any later, after a Set, this would record the
  // user's text instead.
  f->defValue = f->value->String();
  flags_.push_back(std::move(f));
  // The reference stays valid when flags_ grows, because the vector moves the unique_ptrs and not
  // the flags they own.
  return *flags_.back();
}

Flag& FlagSet::StringVar(std::string* target, std::string name, char shorthand, std::string def,
                         std::string usage) {
  return add(makeFlag(std::make_unique<stringValue>(target, std::move(def)), std::move(name), shorthand,
                      std::move(usage)));
}

Flag& FlagSet::BoolVar(bool* target, std::string name, char shorthand, bool def, std::string usage) {
  Flag& f = add(makeFlag(std::make_unique<boolValue>(target, def), std::move(name), shorthand, std::move(usage)));
  // With this text set, the parser does not take the next word as the value: in "--yes false" the
  // flag becomes true and "false" stays a positional argument.
  f.noOptDefVal = "true";
  return f;
}

Flag& FlagSet::Int64Var(int64_t* target, std::string name, char shorthand, int64_t def, std::string usage) {
  return add(makeFlag(std::make_unique<int64Value>(target, def), std::move(name), shorthand, std::move(usage)));
}

Flag& FlagSet::DurationVar(Duration* target, std::string name, char shorthand, Duration def,
                           std::string usage) {
  return add(makeFlag(std::make_unique<durationValue>(target, def), std::move(name), shorthand, std::move(usage)));
}

Flag& FlagSet::StringSliceVar(std::vector<std::string>* target, std::string name, char shorthand,
                              std::vector<std::string> def, std::string usage) {
  return add(makeFlag(std::make_unique<stringSliceValue>(target, std::move(def)), std::move(name), shorthand,
                      std::move(usage)));
}

Flag& FlagSet::Var(std::unique_ptr<Value> value, std::string name, char shorthand, std::string usage) {
  return add(makeFlag(std::move(value), std::move(name), shorthand, std::move(usage)));
}

Flag& FlagSet::Var(Value* value, std::string name, char shorthand, std::string usage) {
  auto f = makeFlag(nullptr, std::move(name), shorthand, std::move(usage));
  // The value must be in place before add, which calls String on it at once.
  f->value = value;
  return add(std::move(f));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char shorthand) const {
  // Flags without a shorthand store 0, so a search for 0 would otherwise return the first of them.
  if (shorthand == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

// Depends on SetFlag having marked the flag: a value equal to the default still counts as changed
// when it was given.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

std::vector<const Flag*> FlagSet::Sorted() const {
  std::vector<const Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

// Takes the vector by value because it sorts it. Two passes are needed: the first builds the left
// column and finds its width, the second pads to it.
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    internal::FlagHelp help = internal::DescribeFlag(*f);
    Line line;
    // The six spaces stand for two of indent plus the four of "-o, ", so that long names line up
    // with or without a shorthand.
    line.head = f->shorthand != 0 ? "  " : "      ";
    line.head += help.names;
    if (!help.arg.empty()) line.head += " " + help.arg;
    line.head += help.optional;
    width = std::max(width, line.head.size());
    line.usage = std::move(help.usage);
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& l : lines) {
    out += l.head;
    // The widest head gets three spaces and shorter ones get more. With a width of 24, a head of
    // 21 gets 24 - 21 + 3 = 6, and its usage starts at column 27.
    out.append(width - l.head.size() + 3, ' ');
    out += l.usage;
    out += '\n';
  }
  return out;
}

namespace internal {

FlagHelp DescribeFlag(const Flag& f) {
  FlagHelp help;
  help.names = f.shorthand != 0 ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
  auto [varname, usage] = unquoteUsage(f);
  help.arg = std::move(varname);
  if (!f.noOptDefVal.empty()) {
    const std::string type = f.value->Type();
    if (type == "string") {
      help.optional = "[=\"" + f.noOptDefVal + "\"]";
    } else if (type == "bool") {
      // A boolean that means true when given bare is the normal case and gets no note; only
      // another text, such as "false", is shown.
      if (f.noOptDefVal != "true") help.optional = "[=" + f.noOptDefVal + "]";
    } else {
      help.optional = "[=" + f.noOptDefVal + "]";
    }
  }
  help.usage = std::move(usage);
  if (!f.DefaultIsZero()) {
    if (f.value->Type() == "string") {
      help.usage += " (default " + Quote(f.defValue) + ")";
    } else {
      help.usage += " (default " + f.defValue + ")";
    }
  }
  return help;
}

// The first set that knows the name wins, so the order of sets decides which flag hides another of
// the same name.
Flag* Scope::Long(std::string_view name) const {
  for (const FlagSet* s : sets) {
    if (Flag* f = s->Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Scope::Short(char c) const {
  for (const FlagSet* s : sets) {
    if (Flag* f = s->ShorthandLookup(c)) return f;
  }
  return nullptr;
}

// Marks the flag changed only after its value has accepted the text. On refusal the message names
// the text and the flag, and the value's own error is passed along as the cause.
Status SetFlag(Flag& flag, std::string_view text) {
  Status st = flag.value->Set(text);
  if (!st) {
    const Error& cause = st.error();
    return Error::Of(UsageError{UsageError::Kind::kInvalidValue,
                                Format("invalid argument {} for {} flag: {}", Quote(text), Quote(flag.DisplayName()),
                                       cause.Text())},
                     cause);
  }
  flag.changed = true;
  return Ok();
}

namespace {

// Reads one "--name" or "--name=value" word. The index next already points past s, and it advances
// once more when the following word is taken as the value.
Status parseLong(const Scope& scope, std::string_view s, const std::vector<std::string>& args, size_t& next) {
  std::string_view name = s.substr(2);
  // Refuses "---x" and "--=x", which have no usable name. A bare "--" does not get here, as Parse
  // handles it first.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Refuse(UsageError::Kind::kBadSyntax, Format("bad flag syntax: {}", s));
  }
  // Splits at the first '=' only: "--a=b=c" gives the name "a" and the value "b=c". In "--a=" the
  // value is present but empty, so the next word is left alone.
  const size_t eq = name.find('=');
  const bool hasValue = eq != std::string_view::npos;
  std::string_view value;
  if (hasValue) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Flag* flag = scope.Long(name);
  if (flag == nullptr) return Refuse(UsageError::Kind::kUnknownFlag, Format("unknown flag: --{}", name));
  if (!hasValue) {
    if (!flag->noOptDefVal.empty()) {
      value = flag->noOptDefVal;
    } else if (next < args.size()) {
      // The next word is taken whatever it looks like, so "--limit -5" sets -5 instead of reading
      // "-5" as a flag.
      value = args[next++];
    } else {
      return Refuse(UsageError::Kind::kMissingValue, Format("flag needs an argument: {}", s));
    }
  }
  return SetFlag(*flag, value);
}

// Go's %q of a byte: the character it stands for as a rune, single-quoted.
std::string quoteByte(char b) {
  // The cast through unsigned char matters where char is signed: byte 0xe9 would otherwise turn
  // into a huge code point instead of U+00E9.
  const char32_t r = static_cast<unsigned char>(b);
  switch (r) {
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    case '\\': return "'\\\\'";
    case '\'': return "'\\''";
    default: break;
  }
  std::string out = "'";
  if (IsPrint(r)) {
    AppendRune(out, r);
  } else if (r < ' ' || r == 0x7f) {
    out += Format("\\x{:02x}", unsigned(r));
  } else {
    out += Format("\\u{:04x}", unsigned(r));
  }
  return out + "'";
}

// Reads a word of one or more shorthands from left to right. Flags that need no value are set one
// by one, and the first that takes one uses up the rest of the word. If a later letter fails, the
// earlier ones stay set.
Status parseShort(const Scope& scope, std::string_view s, const std::vector<std::string>& args, size_t& next) {
  std::string_view shorthands = s.substr(1);
  while (!shorthands.empty()) {
    const char c = shorthands[0];
    Flag* flag = scope.Short(c);
    if (flag == nullptr) {
      return Refuse(UsageError::Kind::kUnknownFlag,
                    Format("unknown shorthand flag: {} in -{}", quoteByte(c), shorthands));
    }
    std::string_view value;
    std::string_view rest = shorthands.substr(1);
    // An attached value comes in two forms, "-o=file" and "-ofile". This test must come before the
    // noOptDefVal one, or "-y=false" would set true and then look up '=' as a flag.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest = {};
    } else if (!flag->noOptDefVal.empty()) {
      // Here rest keeps the remaining letters, so in "-yv" the loop goes on with "v".
      value = flag->noOptDefVal;
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      rest = {};
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return Refuse(UsageError::Kind::kMissingValue,
                    Format("flag needs an argument: {} in -{}", quoteByte(c), shorthands));
    }
    VESK_RETURN_IF_ERROR(SetFlag(*flag, value));
    shorthands = rest;
  }
  return Ok();
}

// Whether a flag word takes the next word as its value, as far as the scope
// knows; an unknown flag is assumed to take one.
bool takesValue(const Scope& scope, std::string_view s) {
  // The value is already attached, so the next word is free.
  if (s.find('=') != std::string_view::npos) return false;
  if (s.size() > 2 && s[0] == '-' && s[1] == '-') {
    const Flag* f = scope.Long(s.substr(2));
    return f == nullptr || f->noOptDefVal.empty();
  }
  if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
    const Flag* f = scope.Short(s[1]);
    return f == nullptr || f->noOptDefVal.empty();
  }
  return false;
}

}  // namespace

// Stops at the first error; flags already set and positional arguments already collected stay as
// they are. Flags and positional arguments may be mixed in any order.
Status Parse(const Scope& scope, const std::vector<std::string>& args, Parsed& out) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // A single "-" and an empty word are positional arguments, not flags.
    if (s.size() < 2 || s[0] != '-') {
      out.args.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Words after "--" are copied unread. For "a -- b -c" the arguments become a, b, -c and
        // argsLenAtDash is 1, the number collected before the dashes.
        out.argsLenAtDash = int(out.args.size());
        out.args.insert(out.args.end(), args.begin() + std::ptrdiff_t(i), args.end());
        return Ok();
      }
      VESK_RETURN_IF_ERROR(parseLong(scope, s, args, i));
    } else {
      VESK_RETURN_IF_ERROR(parseShort(scope, s, args, i));
    }
  }
  return Ok();
}

std::vector<std::string> StripFlags(const Scope& scope, const std::vector<std::string>& args) {
  std::vector<std::string> commands;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.size() > 1 && s[0] == '-') {
      if (takesValue(scope, s)) {
        // The last word after a flag is its value, never a command.
        if (i + 2 >= args.size()) break;
        // Skips the value: in "-o x get", where -o needs one, x is passed over and only "get" is
        // collected.
        i++;
      }
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Removes the first x that is a word of its own, not one that serves as a flag's value. For "-o
// get get" with x "get" and an -o that needs a value, the second "get" goes.
std::vector<std::string> ArgsMinusFirst(const Scope& scope, const std::vector<std::string>& args,
                                        std::string_view x) {
  for (size_t pos = 0; pos < args.size(); pos++) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (!s.empty() && s[0] == '-') {
      if (takesValue(scope, s)) pos++;
      continue;
    }
    if (s == x) {
      std::vector<std::string> out;
      out.reserve(args.size() - 1);
      out.insert(out.end(), args.begin(), args.begin() + std::ptrdiff_t(pos));
      out.insert(out.end(), args.begin() + std::ptrdiff_t(pos) + 1, args.end());
      return out;
    }
  }
  // No match before "--" or the end returns the words unchanged.
  return args;
}

// "-x" and "--x" count as flags; "-" and "--" alone do not.
bool IsFlagArg(std::string_view arg) {
  return (arg.size() >= 3 && arg[0] == '-' && arg[1] == '-') || (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-');
}

namespace {

// Sets the bit by which ASCII letters differ in case. Other characters change too, but none of
// them lands in a to z, so the range tests stay exact.
char lower(char c) { return char(c | ('x' - 'X')); }

// An underscore must stand between digits, or between a base prefix and a digit. The variable saw
// holds the kind of the last character: '^' for the start, '0' for a digit or prefix, '_' for an
// underscore, '!' for anything else. "1__0" fails at the second underscore and "1_" at the end,
// while "0x_1F" passes.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

Result<int64_t> ParseInt(std::string_view s0) {
  auto fail = [&](std::string_view why) {
    return Error::New(Format("strconv.ParseInt: parsing {}: {}", Quote(s0), why));
  };
  std::string_view s = s0;
  if (s.empty()) return fail("invalid syntax");
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return fail("invalid syntax");
  }
  unsigned base = 10;
  if (s[0] == '0') {
    // Three characters are required so that a digit follows the prefix. A bare "0x" falls to the
    // octal case, where 'x' is no digit and is refused.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A leading zero alone means octal: "017" is 15 and "08" is refused. For "0" nothing is left
      // to read and n stays 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  bool overflow = false;
  uint64_t n = 0;
  constexpr uint64_t kMax = uint64_t(1) << 63;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = unsigned(lower(c) - 'a' + 10);
    } else {
      return fail("invalid syntax");
    }
    if (d >= base) return fail("invalid syntax");
    // Scanning goes on after an overflow because a bad character further on must still be reported
    // as invalid syntax.
    if (overflow) continue;
    // Tests n * base + d against the unsigned maximum without computing it, since the product
    // itself could wrap.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  // Checks s0 and not s, because the rule depends on the sign and prefix that were cut off.
  if (underscores && !underscoreOK(s0)) return fail("invalid syntax");
  // The negative side reaches one further: 2^63 is accepted with a minus sign, but only 2^63 - 1
  // without.
  if (overflow || (!neg && n > kMax - 1) || (neg && n > kMax)) return fail("value out of range");
  // Negating as unsigned is defined even for 2^63, which has no positive int64_t: 0 - 2^63 wraps
  // to 2^63 and converts to the minimum.
  return neg ? int64_t(0 - n) : int64_t(n);
}

}  // namespace internal
}  // namespace vesk::cmdline
