#include "os/dumps.h"

namespace vesk::os {

// Windows writes a dump of a crashed program only where an administrator
// has configured Windows Error Reporting to keep local dumps, and then by
// that machine's policy; there is no per-process switch to turn it off.
void KeepOutOfCoreDumps() {}

}  // namespace vesk::os
