// What each system gives input.cc, whose buffered stream over standard
// input is written once over it.
#pragma once
#include <cstddef>

namespace vesk::os::internal {

// The input buffer's size: a console's read of UTF-16 fits it as UTF-8.
constexpr size_t kInputBuffer = 4096;

// One read of standard input into buf (kInputBuffer bytes): how many bytes
// came, 0 at the end of the input or on an error. Reads that a signal
// or Ctrl-C interrupted are retried. For the one stream of input.cc, which
// reads on one thread at a time.
size_t ReadStandardInput(char* buf);

}  // namespace vesk::os::internal
