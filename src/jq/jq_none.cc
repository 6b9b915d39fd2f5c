/*
 * Fills in for the jq binding where it is not built: Compile hands out no Program, so Run merely
 * completes the class.
 */
#include "jq/jq.h"

namespace vesk::jq {

struct Program::state {};

bool Available() { return false; }

Program::~Program() = default;

Result<std::shared_ptr<Program>> Program::Compile(std::string_view) {
  return Error::New("this build of vesk has no jq: use -o json and a jq of your own");
}

Status Program::Run(const Context&, std::string_view, std::ostream&) const {
  return Error::New("this build of vesk has no jq");
}

}  // namespace vesk::jq
