/*
 * Ends the process through _exit; a parent using waitpid sees only the low eight bits, so 256
 * reads as 0.
 */
#include <unistd.h>

#include "os/exit.h"

namespace vesk::os {

void Exit(int code) { ::_exit(code); }

}  // namespace vesk::os
