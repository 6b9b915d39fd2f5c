#include "os/exit.h"
#include "os/wide_win.h"

namespace vesk::os {

// ExitProcess ends the other threads first and runs no exit handlers of
// the program (its static destructors are the C runtime's, which exit()
// runs, not ExitProcess).
void Exit(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace vesk::os
