#include <unistd.h>

#include <cerrno>

#include "os/internal/input.h"

namespace vesk::os::internal {

size_t ReadStandardInput(char* buf) {
  ssize_t n;
  do {
    n = ::read(0, buf, kInputBuffer);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? size_t(n) : 0;
}

}  // namespace vesk::os::internal
