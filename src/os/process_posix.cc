#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "os/internal/process.h"
#include "base/strings.h"
#include "os/internal/pipe_posix.h"

extern char** environ;

namespace vesk::os {
namespace {

// The file PATH names for program, or empty. Looked up here rather than
// by posix_spawnp so that "not found" is known for sure: spawnp's ENOENT
// would also stand for a working directory that does not exist.
std::string lookPath(const std::string& program) {
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return runnable(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  // An empty entry stands for the current directory: with PATH "/a::/b", program "x" is tried as
  // /a/x, ./x and /b/x, and the first runnable one wins.
  for (const auto& d : Split(dirs, ":")) {
    std::string candidate = (d.empty() ? std::string(".") : d) + "/" + program;
    if (runnable(candidate)) return candidate;
  }
  return "";
}

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { closeBoth(); }
  bool open(bool nonblocking) { return internal::OpenPipe(fd, nonblocking); }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void closeBoth() {
    closeEnd(0);
    closeEnd(1);
  }
};

Error startError(const std::string& program, int err) {
  return Error::New(Format("starting {}: {}", program, std::strerror(err)));
}

}  // namespace

namespace internal {

Result<ProcessOutput> RunProgram(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir,
                                 size_t limit) {
  std::string file = lookPath(argv[0]);
  if (file.empty()) return errProgramNotFound;

  Pipe out, err, wake;
  if (!out.open(false) || !err.open(false) || !wake.open(true)) return startError(argv[0], errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  std::string where(dir);
  if (!where.empty()) posix_spawn_file_actions_addchdir_np(&fa, where.c_str());
  // The child starts with the default signal handling, whatever this
  // process installed for its interrupt watch.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A group of its own, so that what it starts in turn ends with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, file.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  out.closeEnd(1);
  err.closeEnd(1);
  if (rc != 0) {
    if (rc == ENOENT && !where.empty()) return Error::New(Format("starting {} in {}: {}", argv[0], where, std::strerror(rc)));
    return startError(argv[0], rc);
  }

  auto sub = ctx.OnDone([w = wake.fd[1]] {
    char b = 1;
    (void)!::write(w, &b, 1);
  });
  ProcessOutput res;
  bool open[2] = {true, true};
  bool killed = false, tooLarge = false, reaped = false;
  int status = 0;
  // Never once the program is reaped: its number may be another's then.
  auto killAll = [&] {
    if (!reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    killed = true;
  };
  char buf[65536];
  while (open[0] || open[1]) {
    struct pollfd p[3] = {{open[0] ? out.fd[0] : -1, POLLIN, 0},
                          {open[1] ? err.fd[0] : -1, POLLIN, 0},
                          {killed ? -1 : wake.fd[0], POLLIN, 0}};
    // Now and then the program is looked for: gone, it holds no stream.
    int n = ::poll(p, 3, reaped ? 0 : 100);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (p[2].revents != 0 && !killed) killAll();
    for (int i = 0; i < 2; i++) {
      if (p[i].revents == 0) continue;
      ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      std::string& into = i == 0 ? res.out : res.err;
      if (got > 0) {
        into.append(buf, size_t(got));
        if (into.size() > limit && !killed) {
          killAll();
          tooLarge = true;
        }
      } else if (got == 0 || errno != EINTR) {
        open[i] = false;
      }
    }
    if (reaped && n == 0) break;  // what the streams held is read
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
  }
  sub.Reset();
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (tooLarge) return internal::errOutputTooLarge;
  if (killed) return ctx.Err();
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

}  // namespace internal
}  // namespace vesk::os
