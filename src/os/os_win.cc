// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include <cstdlib>

#include "os/os.h"
#include "os/stub_win.h"

namespace vesk::os {

bool StdinIsTerminal() { return false; }
bool StdoutIsTerminal() { return false; }
bool StderrIsTerminal() { return false; }
Status Start(const std::vector<std::string>&) { return errUnsupported; }
struct InterruptWatch::Impl {};
InterruptWatch::InterruptWatch(Context) {}
InterruptWatch::~InterruptWatch() = default;
std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}
std::string Hostname() { return ""; }

}  // namespace vesk::os
