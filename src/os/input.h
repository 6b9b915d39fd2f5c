// Standard input read straight from its file descriptor. The C library's
// stdin holds its lock while a read waits, and a reader waiting on the
// terminal in the background would then stall whatever else takes that
// lock (flushing every stream at exit does); this stream takes none.
#pragma once
#include <istream>

namespace vesk::os {

// The process's standard input, buffered 4096 bytes at a time; reads
// interrupted by a signal are retried, and errors read as the end.
std::istream& StandardInput();

}  // namespace vesk::os
