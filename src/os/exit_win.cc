// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include <cstdlib>

#include "os/exit.h"

namespace vesk::os {

void Exit(int code) { std::_Exit(code); }

}  // namespace vesk::os
