#include <algorithm>
#include <bit>
#include <thread>

#include "os/internal/cpu.h"
#include "os/wide_win.h"

namespace vesk::os::internal {
namespace {

uint64_t ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

}  // namespace

size_t AllowedCores() {
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  size_t cores = active > 0 ? active : std::max(1u, std::thread::hardware_concurrency());
  // A run held to some processors (start /affinity) shares out to those only.
  DWORD_PTR mine = 0, all = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) != 0 && mine != 0) {
    cores = std::min(cores, size_t(std::popcount(uint64_t(mine))));
  }
  return cores;
}

// Windows counts no runnable threads for a moment as Linux does; the
// share of time the processors were busy over a short look is the
// nearest: this thread sleeps meanwhile, so it is not counted as busy.
Busy OthersBusy() {
  FILETIME idle0, kernel0, user0, idle1, kernel1, user1;
  if (!GetSystemTimes(&idle0, &kernel0, &user0)) return {};
  Sleep(15);
  if (!GetSystemTimes(&idle1, &kernel1, &user1)) return {};
  // Kernel time includes the idle time.
  const uint64_t total = (ticks(kernel1) - ticks(kernel0)) + (ticks(user1) - ticks(user0));
  const uint64_t idle = ticks(idle1) - ticks(idle0);
  if (total == 0 || idle >= total) return {0, total};
  return {total - idle, total};
}

}  // namespace vesk::os::internal
