// Every environment variable that vesk reads, with what it does: the one
// list behind the ENVIRONMENT section of vesk(1) and the help about the
// environment, so a variable is described once.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

struct EnvironmentVariable {
  std::string_view name;
  std::string_view description;  // sentences, as the help prints them
};

// In the order a reader looks for them: the platform and the sign-in, the
// context, the directories, then the browser, the trace and the network.
std::span<const EnvironmentVariable> EnvironmentVariables();

// The default directories as the system's user writes them, for the help
// texts: every place in the order they are tried ("$XDG_CONFIG_HOME/vesk,
// else ~/.config/vesk"), the usual one ("~/.config/vesk"), and a variable
// ("$VESK_CONFIG_DIR", "%VESK_CONFIG_DIR%").
enum class DirRole { config, cache };
std::string DefaultDirsText(DirRole role);
std::string UsualDirText(DirRole role);
std::string VariableText(std::string_view name);

// The text of vesk help environment: the variables, then where the
// organization and app come from.
std::string EnvironmentHelp();
// The help topic "environment".
std::unique_ptr<cmdline::Command> environmentCommand(App& app);

}  // namespace vesk::cli
