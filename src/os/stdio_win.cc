// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include "os/stdio.h"

namespace vesk::os {

void OpenClosedStandardStreams() {}

}  // namespace vesk::os
