#include "os/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::os {

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace vesk::os
