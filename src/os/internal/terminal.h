// What each system gives terminal.cc, whose rule for raw mode (one at a
// time, a restore that runs once however often it is called, the texts of
// its failures) is written once over these. Each is called under that
// rule's lock; errors carry the system's own reason only.
#pragma once
#include "base/result.h"

namespace vesk::os::internal {

// Saves standard input's console mode, and whatever else goes back with it.
Status SaveConsoleMode();
// Makes the console raw, with the system's notice of the events that end
// the process (signals, a closed console window) set to put the saved mode
// back first. On failure the saved mode is back and the notice unset.
Status EnterRawMode();
// Puts the saved mode back, the notice first.
void LeaveRawMode();

}  // namespace vesk::os::internal
