// What the process sets for itself at its start, before it holds a
// sign-in or writes a file.
#pragma once

namespace vesk::os {

// From here on no core dump is written of this process (SIGQUIT or a
// crash: its memory holds the sign-in's tokens), and on Linux no other
// unprivileged process may attach to it or read its memory; and a write
// past the file size limit (ulimit -f) fails and is reported instead of
// killing the process with its temporary file left behind. Programs it
// starts get the system's defaults back.
void GuardProcess();

}  // namespace vesk::os
