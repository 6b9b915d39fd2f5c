// What each system gives cpu.cc, whose rule for the idle cores (the
// others' share of the processor, rounded, taken from the cores this run
// may use, leaving at least one) is written once over these.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vesk::os::internal {

// The cores this run may use (an affinity mask, a container's cpuset
// held to), at least one.
size_t AllowedCores();

// How busy the system's processors are with other work right now: busy
// out of total. A total of 0 says nothing is known.
struct Busy {
  uint64_t busy = 0, total = 0;
};
Busy OthersBusy();

// The rule itself: of cores, those left by the others' share, rounded to
// the nearest core; at least one.
size_t IdleCoresOf(size_t cores, Busy share);

}  // namespace vesk::os::internal
