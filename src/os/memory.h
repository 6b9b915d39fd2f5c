// Anonymous memory straight from the system, for allocators that want
// large blocks and huge pages.
#pragma once
#include <cstddef>

namespace vesk::os {

// bytes of zeroed, readable and writable memory; null when the system has none.
void* MapAnonymous(size_t bytes);
// Asks for transparent huge pages on an aligned part of a mapping; a hint only.
void AdviseHugePages(void* start, size_t bytes);
void Unmap(void* base, size_t bytes);

}  // namespace vesk::os
