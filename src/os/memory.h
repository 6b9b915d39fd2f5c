// Anonymous memory straight from the system, for allocators that want
// large blocks and huge pages, and the huge-page hint for large buffers
// from anywhere (an answer body on the heap): a page fault costs about as
// much as copying the page it brings in, and with huge pages a 64 MiB
// buffer takes some thirty faults instead of sixteen thousand.
#pragma once
#include <cstddef>

namespace vesk::os {

// bytes of zeroed, readable and writable memory; null when the system has none.
void* MapAnonymous(size_t bytes);
// Asks that the huge pages lying wholly inside [start, start + bytes) be
// backed by transparent huge pages when first touched; a hint only, for
// memory from any allocator, that never fails and leaves the bytes alone.
void AdviseHugePages(void* start, size_t bytes);
void Unmap(void* base, size_t bytes);
// Makes the whole pages inside [start, start + bytes) present and writable
// without changing a byte, so that whoever writes them first finds them in
// place: the first touch of fresh memory, paid ahead, by a core that would
// be idle otherwise. False when the system cannot.
bool Prefault(void* start, size_t bytes);

}  // namespace vesk::os
