// The memory hints only Linux takes: transparent huge pages, and pages
// made present ahead of their first write.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "os/memory.h"

namespace vesk::os {

namespace {
// The transparent huge page of x86-64 and arm64 Linux with 4 KiB pages.
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
}  // namespace

void AdviseHugePages(void* start, size_t bytes) {
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
  // Without transparent huge pages this fails, which changes nothing.
  if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

bool Prefault(void* start, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
  if (from >= to) return true;
  // Linux 5.14 on; older kernels refuse the advice.
  return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
  (void)start;
  (void)bytes;
  return false;
#endif
}

}  // namespace vesk::os
