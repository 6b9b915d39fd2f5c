#include "os/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::os {

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    // Taken, so that no file opened later lands there and gets the output;
    // read-only, so that writing the output fails (EBADF) and is reported
    // as ls reports it, rather than vanishing.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace vesk::os
