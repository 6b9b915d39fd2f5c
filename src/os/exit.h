// Ending the process.
#pragma once

namespace vesk::os {

// Ends the process at once with code: no destructors, no exit handlers, no
// flushing of streams. Whatever must be undone has to be undone before.
[[noreturn]] void Exit(int code);

}  // namespace vesk::os
