#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "os/streams.h"

namespace vesk::os {

namespace {
constexpr size_t kOutBuffer = size_t(1) << 20;
}  // namespace

Streams StandardStreams() {
  static const bool buffered = [] {
    // The C library's own buffer under std::cout: its lock keeps the
    // stream safe for several threads, a write larger than the buffer goes
    // out directly, and std::cin and std::cerr flush it, being tied to it.
    // A terminal keeps its line buffering.
    if (isatty(1) == 1) return false;
    return std::setvbuf(stdout, nullptr, _IOFBF, kOutBuffer) == 0;
  }();
  (void)buffered;
  return Streams{&std::cin, &std::cout, &std::cerr};
}

}  // namespace vesk::os
