// Internal to json/: the arena a parsed tree lives in, and the parser's
// access to the views of it that Str and Vec keep.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/value.h"

namespace vesk::json::detail {

// Bump allocation from large blocks, all given back at once. Blocks of
// several megabytes are mapped with transparent huge pages asked for: a
// tree of a large body then costs a few hundred page faults, not tens of
// thousands.
class Arena {
 public:
  explicit Arena(size_t firstBlock)
      : owningAtStart_(arenaNodesOwning.load(std::memory_order_relaxed)), next_(firstBlock) {}
  // Whether a node of any arena was given storage of its own since this
  // one was made.
  bool Changed() const { return arenaNodesOwning.load(std::memory_order_relaxed) != owningAtStart_; }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* Allocate(size_t bytes, size_t align) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(cur_) + align - 1) & ~uintptr_t(align - 1);
    if (cur_ != nullptr && at + bytes <= reinterpret_cast<uintptr_t>(end_)) {
      cur_ = reinterpret_cast<char*>(at + bytes);
      return reinterpret_cast<void*>(at);
    }
    return grow(bytes, align);
  }

 private:
  struct Block {
    Block* next;
    void* mapped;  // the whole mapping, or nullptr for a block from the heap
    size_t size;
  };
  void* grow(size_t bytes, size_t align);

  const uint64_t owningAtStart_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  Block* blocks_ = nullptr;
  size_t next_;
};

struct Access {
  static void ArenaText(Str& s, const char* p, size_t n) {
    s.p_ = p;
    s.n_ = uint32_t(n);
    s.mode_ = Str::kArena;
  }
  template <class T>
  static void ArenaList(Vec<T>& v, T* p, size_t n) {
    v.p_ = p;
    v.n_ = uint32_t(n);
    v.cap_ = uint32_t(Vec<T>::kArena) << Vec<T>::kModeShift;
  }
  // p is kRootHeader bytes into a block of the arena.
  template <class T>
  static void RootList(Vec<T>& v, T* p, size_t n, Arena* arena) {
    v.p_ = p;
    v.n_ = uint32_t(n);
    v.cap_ = uint32_t(Vec<T>::kRoot) << Vec<T>::kModeShift;
    v.rootArena() = arena;
  }
};

}  // namespace vesk::json::detail
