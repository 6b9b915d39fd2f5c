// Descriptors 0 to 2 made safe to use before anything else opens a file.
#pragma once

namespace vesk::os {

// Opens /dev/null, read-only, on each of descriptors 0, 1 and 2 that is
// closed (so that writing the output there fails and is reported): a file
// that vesk opens later would otherwise become "standard input" (where
// `--input -` would read it) or receive its output.
void OpenClosedStandardStreams();

}  // namespace vesk::os
