// The current organization and app, remembered per platform address:
// vesk context, and the use commands that the orgs and apps groups get.
#pragma once
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

std::unique_ptr<cmdline::Command> contextCommand(App& app);
Status runContext(App& app, const Context& ctx, bool clear);
// "use <flag>": remembers the organization (or, with setsApp, the app).
std::unique_ptr<cmdline::Command> useCommand(App& app, std::string noun, std::string flag, bool setsApp);

}  // namespace vesk::cli
