// The parser's refusals of a command line, typed by kind, so that a program
// classifies them by type rather than by the beginnings of their texts.
#pragma once
#include <string>

#include "base/error.h"

namespace vesk::cmdline {

struct UsageError {
  enum class Kind {
    kUnknownCommand,  // "unknown command %q for %q", also a word on a command that takes none
    kUnknownFlag,     // "unknown flag: --%s", "unknown shorthand flag: %q in -%s"
    kMissingValue,    // "flag needs an argument: ..."
    kInvalidValue,    // "invalid argument %q for %q flag: %v", wrapping the value's own error
    kBadSyntax,       // "bad flag syntax: %s"
    kArguments,       // "accepts %d arg(s), received %d" and the other counts
  };
  Kind kind;
  std::string message;
  std::string Text() const { return message; }
};

inline Error Refuse(UsageError::Kind kind, std::string message) {
  return Error::Of(UsageError{kind, std::move(message)});
}

}  // namespace vesk::cmdline
