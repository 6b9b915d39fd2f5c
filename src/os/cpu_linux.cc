#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "os/internal/cpu.h"

namespace vesk::os::internal {
namespace {

size_t allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

size_t AllowedCores() {
  const size_t all = allCores();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return all;
  return std::min(all, static_cast<size_t>(std::max(1, CPU_COUNT(&allowed))));
}

// Linux counts the threads that are runnable this moment (this one too)
// in /proc/stat: the others of them, of all cores.
Busy OthersBusy() {
  int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t at = text.find("\nprocs_running ");
  if (at == std::string::npos) return {};
  long running = std::strtol(text.c_str() + at + std::strlen("\nprocs_running "), nullptr, 10);
  if (running < 1) running = 1;
  return {static_cast<uint64_t>(running - 1), allCores()};
}

}  // namespace vesk::os::internal
