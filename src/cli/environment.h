// Every environment variable that vesk reads, with what it does: the one
// list behind the ENVIRONMENT section of vesk(1) and the help about the
// environment, so a variable is described once.
#pragma once
#include <span>
#include <string_view>

namespace vesk::cli {

struct EnvironmentVariable {
  std::string_view name;
  std::string_view description;  // sentences, as the help prints them
};

// In the order a reader looks for them: the platform and the sign-in, the
// context, the directories, then the browser, the trace and the network.
std::span<const EnvironmentVariable> EnvironmentVariables();

}  // namespace vesk::cli
