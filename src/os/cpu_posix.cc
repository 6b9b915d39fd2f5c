#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "os/cpu.h"

namespace vesk::os {

size_t IdleCores() {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Linux counts the threads that are runnable this moment (this one too)
  // in /proc/stat; elsewhere every core counts as free.
  int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cores;
  std::string text;
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t at = text.find("\nprocs_running ");
  if (at == std::string::npos) return cores;
  long running = std::strtol(text.c_str() + at + std::strlen("\nprocs_running "), nullptr, 10);
  if (running < 1) running = 1;
  size_t busy = static_cast<size_t>(running) - 1;
  return busy >= cores ? 1 : cores - busy;
}

}  // namespace vesk::os
