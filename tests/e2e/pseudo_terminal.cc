/*
 * Runs a child on a pseudo-terminal, with a test thread typing to it while a pump thread collects
 * what it prints. Start opens the terminal, forks and starts the pump, which appends output under
 * a mutex, wakes Expect, and at the child's end records the exit code and sets closed. Expect
 * moves a mark forward through the output, and Wait joins the pump before it copies the output
 * into the result. When a start fails there is no pump: the error is stored and waited is set at
 * once.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"

namespace vesk::e2e {

// mu guards output, closed and result while the pump runs. pid and the two descriptors are set
// before the thread starts and stay fixed until the destructor.
struct Pty::Impl {
  pid_t pid = -1;
  int master = -1;
  // Held open so the terminal's settings stay readable after the child ends.
  int slave = -1;
  PtyOptions options;
  std::thread pump;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::string output;
  size_t mark = 0;
  bool closed = false;
  bool waited = false;
  RunResult result;
};

Pty::Pty(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Pty::~Pty() {
  if (!impl_->waited) {
    if (impl_->pid > 0) ::kill(impl_->pid, SIGKILL);
    Wait();
  }
  // By now the pump has been joined or was never started, so nothing still polls master.
  if (impl_->slave >= 0) ::close(impl_->slave);
  if (impl_->master >= 0) ::close(impl_->master);
}

std::unique_ptr<Pty> Pty::Start(const std::vector<std::string>& argv, const Environment& env, PtyOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (argv.empty() || argv[0].empty()) {
    impl->result.err = "no program to run";
    impl->waited = true;
    return std::unique_ptr<Pty>(new Pty(std::move(impl)));
  }
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(options.cols);
  ws.ws_row = static_cast<unsigned short>(options.rows);
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    impl->result.err = Format("openpty: {}", std::strerror(errno));
    impl->waited = true;
    return std::unique_ptr<Pty>(new Pty(std::move(impl)));
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls are allowed in a threaded parent.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env.Vars()) envStrings.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // Pointers are taken only once envStrings is complete, since a growing vector would move its
  // strings.
  for (auto& e : envStrings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const char* dir = options.dir.empty() ? nullptr : options.dir.c_str();

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // The message goes to the terminal, so a failed chdir or execve can be read in Output, with
    // exit code 127. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (dir != nullptr && ::chdir(dir) != 0) {
      const char msg[] = "e2e: cannot enter the working directory\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(127);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    const char msg[] = "e2e: cannot run the program\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  // Stored before the fork check, so the destructor closes both even when fork failed.
  impl->master = master;
  impl->slave = slave;
  if (pid < 0) {
    impl->result.err = Format("fork: {}", std::strerror(errno));
    impl->waited = true;
    return std::unique_ptr<Pty>(new Pty(std::move(impl)));
  }
  impl->pid = pid;
  // Ownership of the Impl moves to the Pty below, but its address does not change, so the thread
  // can keep a plain pointer.
  Impl* p = impl.get();
  impl->pump = std::thread([p] {
    char buf[16384];
    for (;;) {
      // The slave stays open here, so the end of the child shows as a
      // read that would block forever: poll, and stop once the child is
      // gone and nothing is left to read.
      struct pollfd fd {p->master, POLLIN, 0};
      // The 50 ms limit bounds how long the end of a silent child goes unnoticed.
      int n = ::poll(&fd, 1, 50);
      if (n > 0 && (fd.revents & POLLIN) != 0) {
        ssize_t got = ::read(p->master, buf, sizeof buf);
        if (got > 0) {
          std::lock_guard lock(p->mu);
          p->output.append(buf, static_cast<size_t>(got));
          p->changed.notify_all();
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
      }
      int status = 0;
      pid_t done = ::waitpid(p->pid, &status, WNOHANG);
      if (done == p->pid) {
        // Whatever the child wrote last is still in the terminal's buffer.
        for (;;) {
          struct pollfd last {p->master, POLLIN, 0};
          // With a zero timeout the drain stops as soon as nothing is buffered.
          if (::poll(&last, 1, 0) <= 0 || (last.revents & POLLIN) == 0) break;
          ssize_t got = ::read(p->master, buf, sizeof buf);
          if (got <= 0) break;
          std::lock_guard lock(p->mu);
          p->output.append(buf, static_cast<size_t>(got));
        }
        std::lock_guard lock(p->mu);
        // A child ended by a signal gets the code a shell would give: SIGKILL is 9, so 128 + 9 =
        // 137.
        p->result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        p->closed = true;
        p->changed.notify_all();
        return;
      }
      if (n < 0 && errno != EINTR) {
        std::lock_guard lock(p->mu);
        p->closed = true;
        p->changed.notify_all();
        return;
      }
    }
  });
  return std::unique_ptr<Pty>(new Pty(std::move(impl)));
}

int Pty::Pid() const { return impl_->pid; }

void Pty::Write(std::string_view bytes) {
  while (!bytes.empty() && impl_->master >= 0) {
    // The terminal may take only part of the bytes; the rest goes in the next round.
    ssize_t n = ::write(impl_->master, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool Pty::Expect(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // Fixed once, so output that arrives without the text does not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search starts again from mark after each wake-up, so text split over two reads is still
    // found.
    size_t at = impl_->output.find(text, impl_->mark);
    if (at != std::string::npos) {
      // With output "tty 30 100" and mark 0, matching "tty" moves mark to 3, and the next search
      // starts at the space.
      impl_->mark = at + text.size();
      return true;
    }
    // Checked after the search, so text in the child's last output still matches.
    if (impl_->closed) return false;
    if (impl_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Output may have arrived just as the wait ran out, so it is searched once more.
      at = impl_->output.find(text, impl_->mark);
      if (at == std::string::npos) return false;
      impl_->mark = at + text.size();
      return true;
    }
  }
}

std::string Pty::Output() const {
  std::lock_guard lock(impl_->mu);
  return impl_->output;
}

std::string Pty::Rest() const {
  std::lock_guard lock(impl_->mu);
  return impl_->output.substr(impl_->mark);
}

void Pty::Resize(int cols, int rows) {
  if (impl_->master < 0) return;
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(impl_->master, TIOCSWINSZ, &ws);
}

void Pty::Signal(int sig) {
  if (impl_->pid > 0 && !impl_->waited) ::kill(impl_->pid, sig);
}

std::string Pty::Settings() const {
  struct termios t {};
  if (impl_->slave < 0 || ::tcgetattr(impl_->slave, &t) != 0) return "";
  // An input flag word of 0x500 becomes "i500", and a control character of 3 becomes " 3".
  std::string s = Format("i{:x} o{:x} c{:x} l{:x}", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
  for (cc_t c : t.c_cc) s += Format(" {:x}", static_cast<unsigned>(c));
  return s;
}

RunResult Pty::Wait() {
  if (impl_->waited) return impl_->result;
  {
    std::unique_lock lock(impl_->mu);
    if (!impl_->changed.wait_for(lock, impl_->options.timeout, [&] { return impl_->closed; })) {
      impl_->result.timedOut = true;
      lock.unlock();
      ::kill(impl_->pid, SIGKILL);
    }
  }
  // mu must be free here: the pump takes it to record the child's end, and joining while holding
  // it would never return.
  if (impl_->pump.joinable()) impl_->pump.join();
  impl_->waited = true;
  std::lock_guard lock(impl_->mu);
  impl_->result.out = impl_->output;
  return impl_->result;
}

}  // namespace vesk::e2e
