/*
 * Loops over write until descriptor 1 or 2 has every byte or fails.
 */
#include <unistd.h>

#include <cerrno>

#include "os/stream_buffer.h"

namespace vesk::os {

int WriteStandard(StandardStream which, std::string&, const char* p, size_t n) {
  const int fd = which == StandardStream::output ? 1 : 2;
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write, say 3 of 10 bytes, the loop sends the other 7.
    p += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}

}  // namespace vesk::os
