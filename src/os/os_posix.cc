#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "os/internal/os.h"
#include "os/internal/pipe_posix.h"
#include "os/os.h"

extern char** environ;

namespace vesk::os {

bool StdinIsTerminal() { return isatty(0) == 1; }
bool StdoutIsTerminal() { return isatty(1) == 1; }
bool StderrIsTerminal() { return isatty(2) == 1; }

Status internal::StartDetached(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so our Ctrl-C does not reach the opener, and
  // the signals this process ignores back at their defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::New(std::strerror(rc));
  // Reap it in the background so it does not linger as a zombie.
  std::thread([pid] {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Ok();
}

// The watcher thread starts with the run's first wait: a run that never
// waits (version, help) creates no thread. Before it starts, an interrupt
// ends the process as it would without a handler, since nothing is waiting
// that could end more gracefully.
namespace {
struct interruptState {
  int fds[2] = {-1, -1};
  std::atomic<bool> watching{false};
  Context ctx = Context::Background();
  // Blocked in read, it is woken by a 0 byte on the pipe when stopped.
  std::jthread watcher;
  std::mutex mu;
};
interruptState* activeInterrupt = nullptr;  // set while an InterruptWatch lives

void onInterruptSignal(int sig) {
  interruptState* st = activeInterrupt;
  if (st != nullptr && st->watching.load()) {
    char b = 1;
    (void)!write(st->fds[1], &b, 1);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void startWatcher() {
  interruptState* st = activeInterrupt;
  if (st == nullptr) return;
  std::lock_guard lock(st->mu);
  if (st->watching.load()) return;
  int rd = st->fds[0];
  Context ctx = st->ctx;
  st->watcher = std::jthread([rd, ctx](std::stop_token stop) {
    char b;
    while (!stop.stop_requested()) {
      ssize_t n = read(rd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0: the guard is ending
      ctx.Cancel();
    }
  });
  st->watching.store(true);
}
}  // namespace

struct InterruptWatch::Impl {
  interruptState state;
  struct sigaction oldInt {}, oldTerm {}, oldHup {};
};

InterruptWatch::InterruptWatch(Context ctx) : impl_(std::make_unique<Impl>()) {
  if (!internal::OpenPipe(impl_->state.fds)) return;
  impl_->state.ctx = std::move(ctx);
  activeInterrupt = &impl_->state;
  struct sigaction sa {};
  sa.sa_handler = onInterruptSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &impl_->oldInt);
  sigaction(SIGTERM, &sa, &impl_->oldTerm);
  // A closed terminal ends the run as an interrupt does, undoing what
  // must be undone (the credentials lock above all).
  sigaction(SIGHUP, &sa, &impl_->oldHup);
  Context::SetWaitHook(startWatcher);
}

InterruptWatch::~InterruptWatch() {
  interruptState& st = impl_->state;
  if (st.fds[1] < 0) return;
  Context::SetWaitHook(nullptr);
  sigaction(SIGINT, &impl_->oldInt, nullptr);
  sigaction(SIGTERM, &impl_->oldTerm, nullptr);
  sigaction(SIGHUP, &impl_->oldHup, nullptr);
  {
    std::lock_guard lock(st.mu);
    if (st.watcher.joinable()) {
      st.watcher.request_stop();
      char stop = 0;
      (void)!write(st.fds[1], &stop, 1);
      st.watcher.join();
    }
  }
  activeInterrupt = nullptr;
  close(st.fds[0]);
  close(st.fds[1]);
}

LocalTime ToLocalTime(std::time_t t) {
  LocalTime local{};
  ::localtime_r(&t, &local.fields);
  local.offset = local.fields.tm_gmtoff;
  return local;
}

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

void WithoutVariable(std::string_view name, const std::function<void()>& fn) {
  std::string key(name);
  const char* was = std::getenv(key.c_str());
  if (was == nullptr) return fn();
  std::string value = was;
  unsetenv(key.c_str());
  fn();
  setenv(key.c_str(), value.c_str(), 1);
}

std::string Hostname() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace vesk::os
