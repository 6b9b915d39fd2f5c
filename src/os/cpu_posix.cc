#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "os/cpu.h"

namespace vesk::os {

size_t IdleCores() {
  const size_t all = std::max(1u, std::thread::hardware_concurrency());
  // A run held to some of the cores (taskset, a container's cpuset) can
  // use those only, however idle the others are.
  size_t cores = all;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    cores = std::min(all, static_cast<size_t>(std::max(1, CPU_COUNT(&allowed))));
  }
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
  // The count is of all cores: the held ones get their share of it.
  size_t busy = ((static_cast<size_t>(running) - 1) * cores + all / 2) / all;
  return busy >= cores ? 1 : cores - busy;
}

}  // namespace vesk::os
