// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include <iostream>

#include "os/input.h"

namespace vesk::os {

std::istream& StandardInput() { return std::cin; }

}  // namespace vesk::os
