// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include <cstdlib>

#include "os/memory.h"

namespace vesk::os {

void* MapAnonymous(size_t bytes) { return std::calloc(1, bytes); }
void AdviseHugePages(void*, size_t) {}
void Unmap(void* base, size_t) { std::free(base); }

}  // namespace vesk::os
