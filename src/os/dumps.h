// Keeping the process's memory, which holds the sign-in's tokens, out of
// core dumps and away from other processes of the same user.
#pragma once

namespace vesk::os {

// From here on no core dump is written of this process (SIGQUIT or a
// crash), and on Linux no other unprivileged process may attach to it or
// read its memory. Programs it starts are not affected.
void KeepOutOfCoreDumps();

}  // namespace vesk::os
