#include "os/guard.h"

#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#else
#include <sys/resource.h>
#endif

namespace vesk::os {

void GuardProcess() {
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
  // The write then fails with EFBIG, which the writer reports. Children
  // get the default back from the process runner.
  (void)::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vesk::os
