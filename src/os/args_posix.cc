#include "os/args.h"

namespace vesk::os {

std::vector<std::string> Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// Terminals take the bytes as they are.
std::function<void()> UseUTF8Console() { return [] {}; }

}  // namespace vesk::os
