// Flags of a command: typed values, shorthands, the "changed" state, help
// notes and value completion. Commands own their FlagSets; the parsing
// rules (the ones of Go command-line programs) live with the command.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmdline/duration.h"

namespace vesk::cmdline {

class Command;

// A flag's value: takes each occurrence's text (or refuses it), shows its
// current text, and names its type for the help ("string", "int", ...).
class Value {
 public:
  virtual ~Value() = default;
  virtual Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;
};

// What the shell should do with completion candidates: a bit mask, the
// numbers of the completion protocol that the scripts read.
using Directive = unsigned;
constexpr Directive kCompDefault = 0;
constexpr Directive kCompError = 1;
constexpr Directive kCompNoSpace = 2;
constexpr Directive kCompNoFileComp = 4;
constexpr Directive kCompFilterFileExt = 8;
constexpr Directive kCompFilterDirs = 16;
constexpr Directive kCompKeepOrder = 32;

// The answer of a completion function: candidates as "value" or
// "value\tdescription", and the directive for the shell.
struct Completion {
  std::vector<std::string> candidates;
  Directive directive = kCompDefault;
};
// Completes toComplete, the word under the cursor; args are the positional
// arguments already typed.
using CompleteFunc =
    std::function<Completion(Command& cmd, const std::vector<std::string>& args, std::string_view toComplete)>;

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  // The value's text when declared; the help shows it unless it is the zero value.
  std::string defValue;
  // Taken when the flag is given without "=value"; "true" for booleans.
  std::string noOptDefVal;
  bool hidden = false;
  bool changed = false;
  // With no completion function, complete nothing rather than file names.
  bool noFileNames = false;
  // The value is a comma-separated list: completion completes the word
  // after the last comma (slice flags are lists anyway).
  bool commaList = false;
  CompleteFunc complete;
  Value* value = nullptr;
  std::unique_ptr<Value> owned;

  // "-o, --output" or "--name", as error messages show the flag.
  std::string DisplayName() const;
  // Whether defValue is the zero value of the flag's type (then the help omits it).
  bool DefaultIsZero() const;
};

class FlagSet {
 public:
  // Each binds to *target; a null target keeps the value inside the flag.
  Flag& StringVar(std::string* target, std::string name, char shorthand, std::string def, std::string usage);
  // Given without a value, means true; "--name=false" sets false.
  Flag& BoolVar(bool* target, std::string name, char shorthand, bool def, std::string usage);
  // Go's integer syntax: sign, then decimal, or 0x, 0o, 0b, 0 prefixes.
  Flag& Int64Var(int64_t* target, std::string name, char shorthand, int64_t def, std::string usage);
  Flag& DurationVar(Duration* target, std::string name, char shorthand, Duration def, std::string usage);
  // Comma-separated; repeating the flag appends; the first occurrence replaces the default.
  Flag& StringSliceVar(std::vector<std::string>* target, std::string name, char shorthand,
                       std::vector<std::string> def, std::string usage);
  Flag& Var(std::unique_ptr<Value> value, std::string name, char shorthand, std::string usage);
  // A value that the caller keeps alive as long as the set.
  Flag& Var(Value* value, std::string name, char shorthand, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char shorthand) const;
  // Whether the flag was given on the command line; false for unknown names.
  bool Changed(std::string_view name) const;

  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  // By name, as the help and completion list them.
  std::vector<const Flag*> Sorted() const;
  bool HasVisible() const;

 private:
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The aligned help lines of these flags ("  -o, --output string   how to print"),
// sorted by name, hidden ones left out; each line ends with a newline.
std::string FlagUsages(std::vector<const Flag*> flags);

}  // namespace vesk::cmdline
