#include "os/guard.h"

namespace vesk::os {

// Windows writes a dump of a crashed program only where an administrator
// has configured Windows Error Reporting to keep local dumps, and then by
// that machine's policy; there is no per-process switch to turn it off.
// It has no signal for the file size either: a write past a quota fails.
void GuardProcess() {}

}  // namespace vesk::os
