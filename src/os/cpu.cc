#include "os/cpu.h"

#include <algorithm>

#include "os/internal/cpu.h"

namespace vesk::os {

size_t internal::IdleCoresOf(size_t cores, Busy share) {
  if (share.total == 0) return cores;
  // The share is of all the processors: the cores this run may use get
  // their part of it.
  const uint64_t busy = (std::min(share.busy, share.total) * cores + share.total / 2) / share.total;
  return busy >= cores ? 1 : cores - size_t(busy);
}

size_t IdleCores() { return internal::IdleCoresOf(internal::AllowedCores(), internal::OthersBusy()); }

}  // namespace vesk::os
