#include "os/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/format.h"
#include "os/internal/pipe_posix.h"
#include "os/internal/terminal.h"

namespace vesk::os {

bool ConsoleIsTerminal() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

std::optional<std::pair<int, int>> ConsoleSize() {
  struct winsize ws {};
  if (::ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::make_pair(int(ws.ws_col), int(ws.ws_row));
}

namespace {

// --- raw mode ---

// What the signal handlers need, kept where a handler may read it: the
// saved mode is written before rawActive is set and not touched while it is.
struct termios savedMode, rawMode;
volatile sig_atomic_t rawActive = 0;

// SIGQUIT ends the process as SIGTERM does (its dump is the default), and
// must not leave the console raw either.
constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, 3> previousEnding;
struct sigaction previousStop;

struct sigaction* previousFor(int sig) {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == sig) return &previousEnding[i];
  }
  return &previousStop;
}

// Restores the console, then lets the signal do what it did before raw
// mode: the interrupt watcher's cancellation, nothing when ignored, or the
// default end of the process.
void onEndingSignal(int sig, siginfo_t* info, void* uctx) {
  int saved = errno;
  if (rawActive) {
    ::tcsetattr(0, TCSANOW, &savedMode);
    rawActive = 0;
  }
  const struct sigaction* prev = previousFor(sig);
  if ((prev->sa_flags & SA_SIGINFO) != 0 && prev->sa_sigaction != nullptr) {
    prev->sa_sigaction(sig, info, uctx);
  } else if (prev->sa_handler == SIG_IGN) {
    // Ignored before: still ignored.
  } else if (prev->sa_handler == SIG_DFL || prev->sa_handler == nullptr) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  } else {
    prev->sa_handler(sig);
  }
  errno = saved;
}

// SIGTSTP (a kill -TSTP: raw mode sends Ctrl-Z to the remote as a key):
// the console goes back while the process is stopped, and raw again when
// it goes on, as an editor does it.
void onStop(int) {
  int saved = errno;
  const struct sigaction* prev = &previousStop;
  if (prev->sa_handler == SIG_IGN) {
    errno = saved;
    return;
  }
  const bool wasRaw = rawActive != 0;
  if (wasRaw) ::tcsetattr(0, TCSANOW, &savedMode);
  struct sigaction mine {}, deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  ::sigaction(SIGTSTP, &deflt, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until SIGCONT
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (wasRaw && rawActive) ::tcsetattr(0, TCSANOW, &rawMode);
  errno = saved;
}

void setHandlers() {
  struct sigaction sa {};
  sa.sa_sigaction = onEndingSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  sigaddset(&sa.sa_mask, SIGTSTP);
  for (int sig : kEndingSignals) ::sigaction(sig, &sa, previousFor(sig));
  struct sigaction stop {};
  stop.sa_handler = onStop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&stop.sa_mask, sig);
  ::sigaction(SIGTSTP, &stop, &previousStop);
}

void restoreHandlers() {
  for (int sig : kEndingSignals) ::sigaction(sig, previousFor(sig), nullptr);
  ::sigaction(SIGTSTP, &previousStop, nullptr);
}

}  // namespace

namespace internal {

Status SaveConsoleMode() {
  struct termios mode {};
  if (::tcgetattr(0, &mode) != 0) return Error::New(std::strerror(errno));
  savedMode = mode;
  return Ok();
}

Status EnterRawMode() {
  rawMode = savedMode;
  ::cfmakeraw(&rawMode);
  setHandlers();
  rawActive = 1;
  if (::tcsetattr(0, TCSANOW, &rawMode) != 0) {
    int err = errno;
    rawActive = 0;
    restoreHandlers();
    ::tcsetattr(0, TCSANOW, &savedMode);
    return Error::New(std::strerror(err));
  }
  return Ok();
}

void LeaveRawMode() {
  // The handlers go first, so that a signal arriving now finds the mode
  // it would have restored already back.
  restoreHandlers();
  rawActive = 0;
  ::tcsetattr(0, TCSANOW, &savedMode);
}

}  // namespace internal

namespace {

// --- window-size changes ---

// The write ends of every open watch, plus one (zero: a free slot); the
// handler writes one byte to each.
constexpr size_t kMaxWatches = 16;
std::array<std::atomic<int>, kMaxWatches> winchFDs{};
std::once_flag winchInstalled;

void onWinch(int) {
  int saved = errno;
  for (auto& slot : winchFDs) {
    int fd = slot.load() - 1;
    if (fd >= 0) {
      char b = 1;
      (void)!::write(fd, &b, 1);
    }
  }
  errno = saved;
}

void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// The queue and its watcher, freed with the queue's last holder. The
// watcher holds none: the thread is stopped and joined first.
struct resizeWatch {
  Queue<Resize> queue{1};
  int sig[2] = {-1, -1};   // written by the handler
  int wake[2] = {-1, -1};  // written when the context ends or the watch is freed
  size_t slot = kMaxWatches;
  std::jthread thread;

  ~resizeWatch() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    if (slot < kMaxWatches) winchFDs[slot].store(0);
    for (int fd : {sig[0], sig[1], wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void watch(std::stop_token stop, const Context& ctx) {
    auto wakeUp = [w = wake[1]] {
      char b = 1;
      (void)!::write(w, &b, 1);
    };
    std::stop_callback onStop(stop, wakeUp);
    auto onDone = ctx.OnDone(wakeUp);
    for (;;) {
      struct pollfd p[2] = {{sig[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || p[1].revents != 0) break;
      drain(sig[0]);
      (void)queue.TryPush(Resize{});  // a full queue already says "changed"
    }
    queue.Close();
  }
};

}  // namespace

ResizeQueue ConsoleResizes(const Context& ctx) {
  auto w = std::make_shared<resizeWatch>();
  ResizeQueue q(w, &w->queue);
  if (!internal::OpenPipe(w->sig, true) || !internal::OpenPipe(w->wake, true)) {
    w->queue.Close();
    return q;
  }
  for (size_t i = 0; i < kMaxWatches; i++) {
    int expected = 0;
    if (winchFDs[i].compare_exchange_strong(expected, w->sig[1] + 1)) {
      w->slot = i;
      break;
    }
  }
  if (w->slot == kMaxWatches) {
    w->queue.Close();
    return q;
  }
  std::call_once(winchInstalled, [] {
    struct sigaction sa {};
    sa.sa_handler = onWinch;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, nullptr);
  });
  resizeWatch* raw = w.get();
  raw->thread = std::jthread([raw, ctx](std::stop_token stop) { raw->watch(std::move(stop), ctx); });
  return q;
}

Result<size_t> ReadConsoleInput(std::stop_token stop, std::span<char> buf) {
  // One wake-up descriptor per reading thread, kept across its reads: a
  // keystroke costs the read and nothing more.
  struct wakeFD {
    int fd[2] = {-1, -1};  // read, write: one eventfd for both on Linux
    wakeFD() {
#if defined(__linux__)
      fd[0] = fd[1] = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
      (void)internal::OpenPipe(fd, true);
#endif
    }
    ~wakeFD() {
      if (fd[0] >= 0) ::close(fd[0]);
      if (fd[1] >= 0 && fd[1] != fd[0]) ::close(fd[1]);
    }
  };
  thread_local wakeFD own;
  int wake = own.fd[0];
  if (wake < 0) return Error::New(Format("reading standard input: {}", std::strerror(errno)));
  // At most one wake-up is left from an earlier read: a stop writes one.
  uint64_t stale;
  (void)!::read(wake, &stale, sizeof stale);
  std::stop_callback onStop(stop, [w = own.fd[1]] {
    uint64_t one = 1;
    (void)!::write(w, &one, sizeof one);
  });
  for (;;) {
    if (stop.stop_requested()) return errInputStopped;
    struct pollfd p[2] = {{0, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(Format("reading standard input: {}", std::strerror(errno)));
    if (p[1].revents != 0) return errInputStopped;
    ssize_t got = ::read(0, buf.data(), buf.size());
    if (got >= 0) return size_t(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    return Error::New(Format("reading standard input: {}", std::strerror(errno)));
  }
}

Result<NativeHandle> DuplicateConsoleInput() {
  int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Error::New(Format("reading standard input: {}", std::strerror(errno)));
  return NativeHandle(fd);
}

Result<size_t> ReadConsoleInputNow(std::span<char> buf) {
  // Standard input stays in blocking mode (its description is shared with
  // the shell that started us): a poll that does not wait says whether a
  // read would.
  for (;;) {
    struct pollfd p = {0, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(Format("reading standard input: {}", std::strerror(errno)));
    if (n == 0) return errInputWouldBlock;
    if ((p.revents & POLLNVAL) != 0) return Error::New("reading standard input: bad file descriptor");
    ssize_t got = ::read(0, buf.data(), buf.size());
    if (got >= 0) return size_t(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return errInputWouldBlock;
    return Error::New(Format("reading standard input: {}", std::strerror(errno)));
  }
}

}  // namespace vesk::os
