#include "os/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "base/errors.h"

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

std::string modeOf(int fd) {
  struct termios t {};
  if (::tcgetattr(fd, &t) != 0) return "unreadable";
  std::string s = std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " + std::to_string(t.c_lflag);
  for (cc_t c : t.c_cc) s += " " + std::to_string(unsigned(c));
  return s;
}

// In a child whose standard input is a fresh pseudo-terminal: raw mode,
// then what the test does; the parent reads the terminal's mode after the
// child has ended, however it ended.
struct rawChild {
  int exitStatus = -1;
  std::string before, during, after;
};
rawChild inRawMode(void (*then)()) {
  int master = -1, slave = -1;
  rawChild r;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  r.before = modeOf(slave);
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, 0);
    ::close(ready[0]);
    auto restore = MakeConsoleRaw();
    if (!restore) ::_exit(10);
    char b = 1;
    (void)!::write(ready[1], &b, 1);
    (void)!::read(go[0], &b, 1);
    then();
    (*restore)();
    ::_exit(0);
  }
  ::close(ready[1]);
  char b;
  if (::read(ready[0], &b, 1) == 1) r.during = modeOf(slave);
  (void)!::write(go[1], &b, 1);
  ::waitpid(pid, &r.exitStatus, 0);
  r.after = modeOf(slave);
  for (int fd : {ready[0], go[0], go[1]}) ::close(fd);
  ::close(master);
  ::close(slave);
  return r;
}

TEST(MakeConsoleRaw, TheModeComesBackOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*then)();
    int signal;  // the one that ended the child, 0 for a normal exit
  };
  for (const Case& c : {Case{"restore", [] {}, 0}, Case{"SIGTERM", [] { ::raise(SIGTERM); }, SIGTERM},
                        Case{"SIGHUP", [] { ::raise(SIGHUP); }, SIGHUP}}) {
    SCOPED_TRACE(c.name);
    rawChild r = inRawMode(c.then);
    EXPECT_NE(r.during, r.before);
    EXPECT_EQ(r.after, r.before);
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(r.exitStatus) && WEXITSTATUS(r.exitStatus) == 0) << r.exitStatus;
    } else {
      EXPECT_TRUE(WIFSIGNALED(r.exitStatus) && WTERMSIG(r.exitStatus) == c.signal) << r.exitStatus;
    }
  }
}

TEST(ConsoleResizes, ChangesFoldIntoOneWaitingEventAndTheQueueClosesWithTheContext) {
  Context ctx = Context::Background().WithCancel();
  ResizeQueue q = ConsoleResizes(ctx);
  ::raise(SIGWINCH);
  ASSERT_TRUE(q->Pop(ctx).has_value());
  // Nobody takes these: however the watcher saw them, they wait as one.
  for (int i = 0; i < 3; i++) ::raise(SIGWINCH);
  // The watcher takes them before the queue is emptied below: a change it
  // only saw after that pop would be a new event, not a second waiting one.
  std::this_thread::sleep_for(50ms);
  ctx.Cancel();
  int waiting = 0;
  while (q->Pop(Context::Background()).has_value()) waiting++;  // ends: the queue closed with the context
  EXPECT_LE(waiting, 1);
}

TEST(ReadConsoleInput, AStopEndsTheWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  std::stop_source stop;
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  char buf[8];
  auto r = ReadConsoleInput(stop.get_token(), buf);
  later.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errInputStopped));
  (void)!::write(fds[1], "ab", 2);
  ::close(fds[1]);
  auto got = ReadConsoleInput(std::stop_token(), buf);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 2u);
  EXPECT_EQ(ReadConsoleInput(std::stop_token(), buf).value(), 0u);
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
}

TEST(ReadConsoleInputNow, TakesWhatIsThereAndNeverWaits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  auto own = DuplicateConsoleInput();
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  EXPECT_NE(*own, 0);
  char buf[8];
  auto none = ReadConsoleInputNow(buf);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(errInputWouldBlock));
  (void)!::write(fds[1], "abc", 3);
  EXPECT_EQ(ReadConsoleInputNow(std::span<char>(buf, 2)).value(), 2u);
  EXPECT_EQ(ReadConsoleInputNow(buf).value(), 1u);
  ::close(fds[1]);
  EXPECT_EQ(ReadConsoleInputNow(buf).value(), 0u);
  // Closing the duplicate leaves standard input as it was.
  ::close(int(*own));
  EXPECT_EQ(::fcntl(0, F_GETFD), 0);
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
}

}  // namespace
}  // namespace vesk::os
