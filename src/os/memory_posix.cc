#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include "os/memory.h"

namespace vesk::os {

namespace {

uintptr_t roundUp(uintptr_t v, size_t to) { return (v + to - 1) & ~uintptr_t(to - 1); }
uintptr_t roundDown(uintptr_t v, size_t to) { return v & ~uintptr_t(to - 1); }

}  // namespace

void AdviseHugePages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  const uintptr_t from = roundUp(reinterpret_cast<uintptr_t>(p), kHugePage);
  const uintptr_t to = roundDown(reinterpret_cast<uintptr_t>(p) + n, kHugePage);
  // Without transparent huge pages this fails with EINVAL, which changes
  // nothing about the memory: the pages are just small.
  if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

Mapping Mapping::New(size_t bytes) {
  Mapping m;
  if (bytes == 0) bytes = 1;
  // One huge page more than asked, so that the data can start on one.
  const size_t total = roundUp(bytes, kHugePage) + kHugePage;
  void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return m;
  m.map_ = map;
  m.mapped_ = total;
  m.data_ = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(map), kHugePage));
  m.size_ = bytes;
  AdviseHugePages(m.data_, roundUp(bytes, kHugePage));
  return m;
}

Mapping::Mapping(Mapping&& o) noexcept
    : map_(std::exchange(o.map_, nullptr)),
      mapped_(std::exchange(o.mapped_, 0)),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    release();
    map_ = std::exchange(o.map_, nullptr);
    mapped_ = std::exchange(o.mapped_, 0);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() { release(); }

void Mapping::release() {
  if (map_ != nullptr) (void)::munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vesk::os
