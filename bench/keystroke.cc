// The keystroke round trip of a terminal program: the program runs on a
// pseudo-terminal as it would for a person; one byte is typed, and the
// clock stops when the terminal shows it. Prints the median and the 90th
// percentile in microseconds over the keys.
//
//   keystroke [--keys N] [--ready TEXT] -- PROGRAM ARGS...
//
// Before measuring it waits for TEXT in the output (a prompt), or else
// until a typed probe byte comes back, and lets a few keys warm up.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int master = -1;
std::string seen;

// Reads until text has appeared in what was read since the mark; false on
// end of output or after the limit.
bool waitFor(const std::string& text, size_t& mark, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    size_t at = seen.find(text, mark);
    if (at != std::string::npos) {
      mark = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master, POLLIN, 0};
    int n = ::poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t got = ::read(master, buf, sizeof buf);
    if (got <= 0) return false;
    seen.append(buf, size_t(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int keys = 1000;
  std::string ready;
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--keys" && i + 1 < argc) {
      keys = std::atoi(argv[++i]);
    } else if (a == "--ready" && i + 1 < argc) {
      ready = argv[++i];
    } else if (a == "--") {
      i++;
      break;
    } else {
      std::fprintf(stderr, "usage: keystroke [--keys N] [--ready TEXT] -- PROGRAM ARGS...\n");
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: keystroke [--keys N] [--ready TEXT] -- PROGRAM ARGS...\n");
    return 2;
  }
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (pid == 0) {
    ::execvp(argv[i], argv + i);
    std::perror("exec");
    ::_exit(127);
  }
  size_t mark = 0;
  if (!ready.empty() && !waitFor(ready, mark, std::chrono::seconds(30))) {
    std::fprintf(stderr, "keystroke: %s never showed %s; it printed: %s\n", argv[i], ready.c_str(), seen.c_str());
    ::kill(pid, SIGKILL);
    return 1;
  }
  // Warm-up, which also proves that typed bytes come back.
  for (int w = 0; w < 20; w++) {
    char c = 'A' + char(w % 26);
    if (::write(master, &c, 1) != 1 || !waitFor(std::string(1, c), mark, std::chrono::seconds(30))) {
      std::fprintf(stderr, "keystroke: %s does not echo; it printed: %s\n", argv[i], seen.c_str());
      ::kill(pid, SIGKILL);
      return 1;
    }
  }
  std::vector<double> us;
  us.reserve(size_t(keys));
  for (int k = 0; k < keys; k++) {
    char c = 'a' + char(k % 26);
    auto t0 = Clock::now();
    if (::write(master, &c, 1) != 1 || !waitFor(std::string(1, c), mark, std::chrono::seconds(10))) {
      std::fprintf(stderr, "keystroke: key %d did not come back\n", k);
      ::kill(pid, SIGKILL);
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::kill(pid, SIGHUP);
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::sort(us.begin(), us.end());
  std::printf("%.1f %.1f %d\n", us[us.size() / 2], us[us.size() * 9 / 10], keys);
  return 0;
}
