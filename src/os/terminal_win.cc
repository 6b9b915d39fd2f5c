// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include "os/stub_win.h"
#include "os/terminal.h"

namespace vesk::os {

bool ConsoleIsTerminal() { return false; }
std::optional<std::pair<int, int>> ConsoleSize() { return std::nullopt; }
Result<std::function<void()>> MakeConsoleRaw() { return errUnsupported; }
ResizeQueue ConsoleResizes(const Context&) { return std::make_shared<Queue<Resize>>(1); }
Result<size_t> ReadConsoleInput(std::stop_token, std::span<char>) { return errUnsupported; }

}  // namespace vesk::os
