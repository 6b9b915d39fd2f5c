#include <mutex>

#include "os/memory.h"
#include "os/wide_win.h"

namespace vesk::os {

namespace {

// Large pages need the "lock pages in memory" right, which few accounts
// hold; with it they are enabled once in this process's token, without it
// memory is ordinary pages.
size_t largePage() {
  static const size_t size = [] () -> size_t {
    const SIZE_T minimum = GetLargePageMinimum();
    if (minimum == 0) return 0;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool enabled = LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &tp.Privileges[0].Luid) &&
                   AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
                   GetLastError() == ERROR_SUCCESS;  // ERROR_NOT_ALL_ASSIGNED: not held
    CloseHandle(token);
    return enabled ? static_cast<size_t>(minimum) : 0;
  }();
  return size;
}

}  // namespace

void* MapAnonymous(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (const size_t large = largePage(); large != 0 && bytes % large == 0) {
    // Fails when the system has too few free large pages left.
    if (void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE)) return p;
  }
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Windows has no transparent huge pages: MapAnonymous takes large pages
// where it can, and other memory stays as it is.
void AdviseHugePages(void*, size_t) {}

void Unmap(void* base, size_t) {
  if (base != nullptr) VirtualFree(base, 0, MEM_RELEASE);
}

// Windows has no call that makes pages present without touching them;
// the first write pays as it did.
bool Prefault(void*, size_t) { return false; }

}  // namespace vesk::os
