// --jq: refused where it cannot apply and compiled, all before any action
// runs, so that nothing reaches the platform with an expression that jq
// would refuse.
#pragma once
#include "base/result.h"

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

struct runOptions;

// For the root's pre-run of cmd, after the form is decided: with --jq, the
// form becomes JSON and options.jqFilter prints through the expression.
Status prepareJq(cmdline::Command& cmd, runOptions& options);

}  // namespace vesk::cli
