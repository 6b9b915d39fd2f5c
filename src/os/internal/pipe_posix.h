// Pipes for the POSIX files: what Linux makes in one call, other systems
// make in three.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::os::internal {

// A pipe whose ends are closed in the programs a child runs, and, when
// asked, never block. False with errno set when it cannot be made.
inline bool OpenPipe(int fd[2], bool nonblocking = false) {
#if defined(__linux__)
  return ::pipe2(fd, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) == 0;
#else
  // Without pipe2 the flags come after: a program that another thread
  // starts in between inherits the ends.
  if (::pipe(fd) != 0) return false;
  for (int i = 0; i < 2; i++) {
    if (::fcntl(fd[i], F_SETFD, FD_CLOEXEC) != 0 ||
        (nonblocking && ::fcntl(fd[i], F_SETFL, ::fcntl(fd[i], F_GETFL) | O_NONBLOCK) != 0)) {
      int err = errno;
      ::close(fd[0]);
      ::close(fd[1]);
      fd[0] = fd[1] = -1;
      errno = err;
      return false;
    }
  }
  return true;
#endif
}

}  // namespace vesk::os::internal
