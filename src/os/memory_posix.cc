#include <sys/mman.h>

#include "os/memory.h"

namespace vesk::os {

void* MapAnonymous(size_t bytes) {
  void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return map == MAP_FAILED ? nullptr : map;
}

void Unmap(void* base, size_t bytes) { ::munmap(base, bytes); }

}  // namespace vesk::os
