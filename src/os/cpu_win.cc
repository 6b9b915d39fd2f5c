// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include "os/cpu.h"

namespace vesk::os {

size_t IdleCores() { return 1; }

}  // namespace vesk::os
