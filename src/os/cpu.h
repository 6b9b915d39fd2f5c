// The processor as a run sees it: how much of it is free for threads of
// its own.
#pragma once
#include <cstddef>

namespace vesk::os {

// The cores with nothing to run right now, counting the caller's own;
// at least one. Threads beyond these only take turns with other work.
size_t IdleCores();

}  // namespace vesk::os
