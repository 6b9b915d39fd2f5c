// Memory as the operating system hands it out, for the few buffers of a
// run that are large enough for the way their pages arrive to show: the
// body of a large answer and the output made from it. A page fault costs
// about as much as copying the page it brings in; with huge pages a 64 MiB
// buffer costs some thirty faults instead of sixteen thousand.
#pragma once
#include <cstddef>

namespace vesk::os {

// The huge page of the system's transparent huge pages (2 MiB on x86-64
// and arm64 Linux with 4 KiB pages).
constexpr size_t kHugePage = size_t(2) << 20;

// Asks that the huge pages lying wholly inside [p, p + n) be backed by
// huge pages when first touched, where the system offers them. A hint for
// memory from anywhere (the heap included): it never fails and may do
// nothing; the bytes stay as they are.
void AdviseHugePages(void* p, size_t n);

// Zero-filled anonymous memory in a mapping of its own, starting on a huge
// page and asked for huge pages; given back by the destructor. Only the
// pages touched count against the process, so a generous size costs
// address space, not memory.
class Mapping {
 public:
  Mapping() = default;
  // Data() is null when the system refused (out of address space).
  static Mapping New(size_t bytes);
  Mapping(Mapping&& o) noexcept;
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  char* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void release();

  void* map_ = nullptr;  // the whole mapping, a huge page larger than asked
  size_t mapped_ = 0;
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vesk::os
