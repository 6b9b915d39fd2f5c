// The account commands: logout, whoami, auth token and version.
#pragma once
#include <memory>
#include <string>

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

std::unique_ptr<cmdline::Command> logoutCommand(App& app);
std::unique_ptr<cmdline::Command> whoamiCommand(App& app);
std::unique_ptr<cmdline::Command> authCommand(App& app);
std::unique_ptr<cmdline::Command> versionCommand(App& app);

// The text of vesk version and --version.
std::string versionText(const App& app);

}  // namespace vesk::cli
