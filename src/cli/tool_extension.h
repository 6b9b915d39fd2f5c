// Extra behaviour that one tool command may carry; empty for nearly every
// tool (the static-site tools have theirs in site.h).
#pragma once
#include <functional>
#include <string_view>

#include "base/result.h"

namespace vesk::json {
struct Value;
}

namespace vesk::cli {

struct toolExtension {
  // After the flags are merged into the input, before arguments and names.
  std::function<Status(json::Value& input)> before;
  // After a successful call; handled (or an error) skips normal printing.
  std::function<Result<bool>(std::string_view body)> print;
};

}  // namespace vesk::cli
