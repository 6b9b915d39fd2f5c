// The raw-mode guard, the same on every system over the primitives of
// os/internal/terminal.h.
#include "os/terminal.h"

#include <memory>
#include <mutex>

#include "base/format.h"
#include "os/internal/terminal.h"

namespace vesk::os {
namespace {

std::mutex rawMu;       // one raw mode at a time
bool rawInUse = false;  // under rawMu

struct rawGuard {
  std::once_flag restored;

  void restore() {
    // A second caller waits for the first one's restore and then returns.
    std::call_once(restored, [] {
      std::lock_guard lock(rawMu);
      internal::LeaveRawMode();
      rawInUse = false;
    });
  }
};

}  // namespace

Result<std::function<void()>> MakeConsoleRaw() {
  std::lock_guard lock(rawMu);
  if (rawInUse) return Error::New("the console is already in raw mode");
  if (Status st = internal::SaveConsoleMode(); !st) {
    return Error::Wrap(Format("reading the console mode: {}", st.error()), st.error());
  }
  if (Status st = internal::EnterRawMode(); !st) {
    return Error::Wrap(Format("setting the console to raw mode: {}", st.error()), st.error());
  }
  rawInUse = true;
  auto guard = std::make_shared<rawGuard>();
  return std::function<void()>([guard] { guard->restore(); });
}

}  // namespace vesk::os
