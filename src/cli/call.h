// vesk call: any tool by name with JSON input, also one the catalog lacks.
#pragma once
#include <memory>

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

std::unique_ptr<cmdline::Command> callCommand(App& app);

}  // namespace vesk::cli
