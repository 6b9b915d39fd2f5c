// The jq language over a result, with jq's own library: a program compiled
// once before anything is sent, then run over each document that the JSON
// form would print, its outputs written as `jq -r` writes them.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace vesk::jq {

// Whether this build has jq at all; where it has not, Compile refuses.
bool Available();

// The payload of an expression that jq refuses: its own messages, one a
// line, without jq's "jq: error: " before each nor its count of errors.
struct compileError {
  std::string message;
  std::string Text() const { return message; }
};

class Program {
 public:
  // Loads the library on first use; a compileError when jq refuses the
  // expression, a plain error when the library cannot be loaded.
  static Result<std::shared_ptr<Program>> Compile(std::string_view expression);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs over the JSON text of document and writes each output to out:
  // a string as its bytes, anything else as jq's indented JSON, each
  // followed by a newline. A runtime error of jq comes after the outputs
  // before it, with jq's message; an end of ctx ends the run at once, even
  // inside an expression that never yields, with ctx's error. A failed
  // write ends the run with the write's error.
  Status Run(const Context& ctx, std::string_view document, std::ostream& out) const;

  struct state;

 private:
  explicit Program(std::shared_ptr<state> s) : state_(std::move(s)) {}
  std::shared_ptr<state> state_;
};

}  // namespace vesk::jq
