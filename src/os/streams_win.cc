// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include <iostream>

#include "os/streams.h"

namespace vesk::os {

Streams StandardStreams() { return Streams{&std::cin, &std::cout, &std::cerr}; }
Status OutputFault() { return Ok(); }

}  // namespace vesk::os
