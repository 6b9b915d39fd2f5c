#include "os/dumps.h"

#if defined(__linux__)
#include <sys/prctl.h>
#else
#include <sys/resource.h>
#endif

namespace vesk::os {

void KeepOutOfCoreDumps() {
#if defined(__linux__)
  // Not dumpable: no core file, whatever the core limit or pattern says,
  // and no ptrace or /proc/<pid>/mem for other processes of the user. A
  // program started with exec is dumpable again.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#else
  // Elsewhere the core limit, which children inherit: they are git and
  // the browser opener, whose dumps nobody asks for.
  struct rlimit none {0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
#endif
}

}  // namespace vesk::os
