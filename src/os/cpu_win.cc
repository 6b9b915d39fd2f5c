#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "os/cpu.h"
#include "os/wide_win.h"

namespace vesk::os {

namespace {

uint64_t ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

}  // namespace

size_t IdleCores() {
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  size_t cores = active > 0 ? active : std::max(1u, std::thread::hardware_concurrency());
  // A run held to some processors (start /affinity) shares out to those only.
  DWORD_PTR mine = 0, all = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) != 0 && mine != 0) {
    cores = std::min(cores, size_t(std::popcount(uint64_t(mine))));
  }
  // Windows counts no runnable threads for a moment as Linux does; the
  // share of time the processors were idle over a short look is the
  // nearest: this thread sleeps meanwhile, so it is not counted as busy.
  FILETIME idle0, kernel0, user0, idle1, kernel1, user1;
  if (!GetSystemTimes(&idle0, &kernel0, &user0)) return cores;
  Sleep(15);
  if (!GetSystemTimes(&idle1, &kernel1, &user1)) return cores;
  // Kernel time includes the idle time.
  const uint64_t total = (ticks(kernel1) - ticks(kernel0)) + (ticks(user1) - ticks(user0));
  const uint64_t idle = ticks(idle1) - ticks(idle0);
  if (total == 0 || idle >= total) return cores;
  const double busyShare = double(total - idle) / double(total);
  const size_t busy = static_cast<size_t>(std::lround(busyShare * double(cores)));
  return busy >= cores ? 1 : cores - busy;
}

}  // namespace vesk::os
