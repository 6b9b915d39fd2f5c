#include "os/terminal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "os/resize_poll.h"

#ifdef _WIN32
#include <windows.h>
// The console's own function of that name is a macro that would rename
// this module's.
#undef ReadConsoleInput
#else
#include <fcntl.h>
#if defined(__APPLE__)
#include <util.h>  // openpty
#else
#include <pty.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

// A window whose size the test sets, and that counts how often it was asked.
struct fakeWindow {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<int, int>> size = std::make_pair(80, 24);
  int asked = 0;

  std::optional<std::pair<int, int>> ask() {
    std::lock_guard lock(mu);
    asked++;
    cv.notify_all();
    return size;
  }
  // Returns once the poller has noted the size it starts from.
  void started() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return asked >= 1; });
  }
  // Sets the size and returns once the poller has asked for it after that.
  void set(std::optional<std::pair<int, int>> s) {
    std::unique_lock lock(mu);
    size = s;
    int then = asked;
    // The ask under way may have read the old size: one more after it.
    cv.wait(lock, [&] { return asked >= then + 2; });
  }
};

int waitingAfterEnd(Context& ctx, const ResizeQueue& q) {
  ctx.Cancel();
  int waiting = 0;
  while (q->Pop(Context::Background()).has_value()) waiting++;  // ends: the queue closed with the context
  return waiting;
}

TEST(PollResizes, AChangeIsOneEventAndChangesWhileOneWaitsFoldIntoIt) {
  fakeWindow w;
  Context ctx = Context::Background().WithCancel();
  ResizeQueue q = PollResizes(ctx, [&] { return w.ask(); }, 1ms);
  w.started();
  w.set(std::make_pair(100, 30));
  ASSERT_TRUE(q->Pop(ctx).has_value());
  // Nobody takes these while they come.
  w.set(std::make_pair(120, 40));
  w.set(std::make_pair(90, 20));
  w.set(std::make_pair(80, 24));
  EXPECT_EQ(waitingAfterEnd(ctx, q), 1);
}

TEST(PollResizes, NoEventWithoutAChange) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::pair<int, int>>> sizes;  // set one after the other, from 80x24
  };
  for (const Case& c : {Case{"the same size", {std::make_pair(80, 24)}},
                        Case{"an unreadable size", {std::nullopt}},
                        Case{"unreadable, then the same as before", {std::nullopt, std::make_pair(80, 24)}}}) {
    SCOPED_TRACE(c.name);
    fakeWindow w;
    Context ctx = Context::Background().WithCancel();
    ResizeQueue q = PollResizes(ctx, [&] { return w.ask(); }, 1ms);
    w.started();
    for (const auto& s : c.sizes) w.set(s);
    EXPECT_EQ(waitingAfterEnd(ctx, q), 0);
  }
}

TEST(PollResizes, AnEndedContextClosesTheQueue) {
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  ResizeQueue q = PollResizes(ctx, [] { return std::make_optional(std::make_pair(80, 24)); }, 1h);
  auto r = q->Pop(Context::Background());
  EXPECT_FALSE(r.has_value());
}

// --- per-system fixtures ---

#ifndef _WIN32

std::string modeOf(int fd) {
  struct termios t {};
  if (::tcgetattr(fd, &t) != 0) return "unreadable";
  std::string s = std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " + std::to_string(t.c_lflag);
  for (cc_t c : t.c_cc) s += " " + std::to_string(unsigned(c));
  return s;
}

// Standard input replaced by a pipe for one test, and put back after it.
struct pipedStdin {
  int fds[2] = {-1, -1};
  int saved = ::dup(0);
  pipedStdin() {
    if (::pipe(fds) == 0) ::dup2(fds[0], 0);
  }
  ~pipedStdin() {
    ::dup2(saved, 0);
    ::close(saved);
    closeWrite();
    ::close(fds[0]);
  }
  void send(std::string_view s) { (void)!::write(fds[1], s.data(), s.size()); }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

// Standard input on a fresh pseudo-terminal for one test, and put back
// after it.
struct consoleStdin {
  int master = -1, slave = -1;
  int saved = ::dup(0);
  consoleStdin() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) ::dup2(slave, 0);
  }
  ~consoleStdin() {
    ::dup2(saved, 0);
    ::close(saved);
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  std::optional<std::string> unavailable() const {
    if (slave < 0) return "no pseudo-terminal";
    return std::nullopt;
  }
  std::string modes() const { return modeOf(0); }
};

#else  // _WIN32

// Standard input replaced by a pipe for one test, and put back after it.
struct pipedStdin {
  HANDLE read = nullptr, write = nullptr;
  HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
  pipedStdin() {
    ::CreatePipe(&read, &write, nullptr, 0);
    ::SetStdHandle(STD_INPUT_HANDLE, read);
  }
  ~pipedStdin() {
    ::SetStdHandle(STD_INPUT_HANDLE, saved);
    closeWrite();
    ::CloseHandle(read);
  }
  void send(std::string_view s) {
    DWORD n = 0;
    ::WriteFile(write, s.data(), DWORD(s.size()), &n, nullptr);
  }
  void closeWrite() {
    if (write != nullptr) ::CloseHandle(write);
    write = nullptr;
  }
};

struct consoleModes {
  DWORD in = 0, out = 0;
  UINT codePage = 0;
  bool operator==(const consoleModes&) const = default;
};
consoleModes modesNow() {
  consoleModes m;
  ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &m.in);
  ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &m.out);
  m.codePage = ::GetConsoleOutputCP();
  return m;
}

// The console tests need standard input and output on a console: wine
// gives a test run none, a real Windows console does.
struct consoleStdin {
  std::optional<std::string> unavailable() const {
    if (!ConsoleIsTerminal()) return "needs a console";
    return std::nullopt;
  }
  consoleModes modes() const { return modesNow(); }
};

bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#endif  // _WIN32

// A read of standard input that a stop from another thread ends after a
// while, when nothing has come by then.
Result<size_t> readStoppedAfterAWhile(std::span<char> buf) {
  std::stop_source stop;
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto r = ReadConsoleInput(stop.get_token(), buf);
  later.join();
  return r;
}

// --- the contract, on every system ---

TEST(MakeConsoleRaw, TheModesComeBackAndTheRestoreMayRunTwiceFromAnyThread) {
  consoleStdin console;
  if (auto why = console.unavailable()) GTEST_SKIP() << *why;
  auto before = console.modes();
  auto restore = MakeConsoleRaw();
  ASSERT_TRUE(restore.has_value()) << restore.error().Text();
  EXPECT_FALSE(console.modes() == before);
  auto second = MakeConsoleRaw();  // one raw mode at a time
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "the console is already in raw mode");
  std::thread other([&] { (*restore)(); });
  other.join();
  (*restore)();
  EXPECT_TRUE(console.modes() == before);
  auto again = MakeConsoleRaw();  // free again once restored
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  (*again)();
  EXPECT_TRUE(console.modes() == before);
}

TEST(MakeConsoleRaw, WithoutAConsoleNothingChanges) {
  pipedStdin in;
  auto r = MakeConsoleRaw();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("reading the console mode: ")) << r.error().Text();
  // Refused, it holds nothing: a console may be made raw after it.
  consoleStdin console;
  if (auto why = console.unavailable()) GTEST_SKIP() << *why;
  auto raw = MakeConsoleRaw();
  ASSERT_TRUE(raw.has_value()) << raw.error().Text();
  (*raw)();
}

TEST(ReadConsoleInput, AStopEndsTheWait) {
  pipedStdin in;
  char buf[8];
  auto r = readStoppedAfterAWhile(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errInputStopped));
  // A read that was under way is the next call's: nothing is lost.
  in.send("ab");
  in.closeWrite();
  auto got = ReadConsoleInput(std::stop_token(), buf);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(std::string(buf, *got), "ab");
  EXPECT_EQ(ReadConsoleInput(std::stop_token(), buf).value(), 0u);
  EXPECT_EQ(ReadConsoleInput(std::stop_token(), buf).value(), 0u);
}

TEST(ReadConsoleInput, WhatOneReadDeliversBeyondTheBufferComesNext) {
  pipedStdin in;
  in.send("hello");
  char buf[3];
  std::string got;
  while (got.size() < 5) {
    auto r = ReadConsoleInput(std::stop_token(), buf);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_GT(*r, 0u);
    got.append(buf, *r);
  }
  EXPECT_EQ(got, "hello");
}

TEST(ReadConsoleInput, AStopAlreadyRequestedEndsTheReadAtOnce) {
  pipedStdin in;
  std::stop_source stop;
  stop.request_stop();
  char buf[8];
  auto r = ReadConsoleInput(stop.get_token(), buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errInputStopped));
}

TEST(ConsoleResizes, TheQueueClosesWithTheContext) {
  Context ctx = Context::Background().WithCancel();
  ResizeQueue q = ConsoleResizes(ctx);
  ctx.Cancel();
  while (q->Pop(Context::Background()).has_value()) {
  }
  SUCCEED();
}

// --- what one system has of its own ---

#ifndef _WIN32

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

TEST(MakeConsoleRaw, TheModeComesBackWhenASignalEndsTheProcess) {
  struct Case {
    const char* name;
    void (*then)();
    int signal;  // the one that ended the child, 0 for a normal exit
  };
  for (const Case& c : {Case{"restore", [] {}, 0}, Case{"SIGTERM", [] { ::raise(SIGTERM); }, SIGTERM},
                        Case{"SIGHUP", [] { ::raise(SIGHUP); }, SIGHUP},
                        Case{"SIGQUIT",
                             [] {
                               // Its default dumps core: not into the test's directory.
                               struct rlimit none {0, 0};
                               ::setrlimit(RLIMIT_CORE, &none);
                               ::raise(SIGQUIT);
                             },
                             SIGQUIT}}) {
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

// Stopped (SIGTSTP), the process gives the console back; continued, it
// makes it raw again.
TEST(MakeConsoleRaw, AStopGivesTheConsoleBackUntilTheProcessGoesOn) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string before = modeOf(slave);
  int up[2], down[2];  // child to parent, parent to child
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, 0);
    // Started without job control, the test may have inherited the stop
    // ignored, which raw mode leaves as it found it; and a process group
    // of its own, whose parent is in another, is never orphaned, where
    // the system discards a stop.
    ::signal(SIGTSTP, SIG_DFL);
    ::setpgid(0, 0);
    auto restore = MakeConsoleRaw();
    if (!restore) ::_exit(10);
    char b = 1;
    (void)!::write(up[1], &b, 1);
    (void)!::read(down[0], &b, 1);  // the raw mode was seen
    ::raise(SIGTSTP);
    (void)!::write(up[1], &b, 1);  // going on again
    (void)!::read(down[0], &b, 1);
    (*restore)();
    ::_exit(0);
  }
  char b = 0;
  ASSERT_EQ(::read(up[0], &b, 1), 1);
  const std::string raw = modeOf(slave);
  EXPECT_NE(raw, before);
  (void)!::write(down[1], &b, 1);
  int status = 0;
  pid_t seen = 0;
  for (int i = 0; i < 1000 && seen == 0; ++i) {
    seen = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (seen == 0) std::this_thread::sleep_for(10ms);
  }
  if (seen != pid || !WIFSTOPPED(status)) ::kill(pid, SIGKILL);
  ASSERT_EQ(seen, pid) << "the child did not stop";
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(modeOf(slave), before) << "stopped with the console raw";
  ::kill(pid, SIGCONT);
  ASSERT_EQ(::read(up[0], &b, 1), 1);
  EXPECT_EQ(modeOf(slave), raw);
  (void)!::write(down[1], &b, 1);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(modeOf(slave), before);
  for (int fd : {up[0], up[1], down[0], down[1], master, slave}) ::close(fd);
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

TEST(ReadConsoleInputNow, TakesWhatIsThereAndNeverWaits) {
  pipedStdin in;
  auto own = DuplicateConsoleInput();
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  EXPECT_NE(*own, 0);
  char buf[8];
  auto none = ReadConsoleInputNow(buf);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(errInputWouldBlock));
  in.send("abc");
  EXPECT_EQ(ReadConsoleInputNow(std::span<char>(buf, 2)).value(), 2u);
  EXPECT_EQ(ReadConsoleInputNow(buf).value(), 1u);
  in.closeWrite();
  EXPECT_EQ(ReadConsoleInputNow(buf).value(), 0u);
  // Closing the duplicate leaves standard input as it was.
  ::close(int(*own));
  EXPECT_EQ(::fcntl(0, F_GETFD), 0);
}

#else  // _WIN32

TEST(MakeConsoleRaw, KeysComeOneByOneAndOutputTakesSequencesAndUTF8) {
  consoleStdin console;
  if (auto why = console.unavailable()) GTEST_SKIP() << *why;
  auto restore = MakeConsoleRaw();
  ASSERT_TRUE(restore.has_value()) << restore.error().Text();
  consoleModes during = modesNow();
  (*restore)();
  EXPECT_EQ(during.in & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);
  EXPECT_NE(during.out & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
  EXPECT_EQ(during.codePage, UINT(CP_UTF8));
}

INPUT_RECORD key(wchar_t c, bool down = true, WORD repeat = 1) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = repeat;
  r.Event.KeyEvent.uChar.UnicodeChar = c;
  return r;
}

TEST(ReadConsoleInput, KeysOfARawConsoleArriveAsUTF8) {
  if (!ConsoleIsTerminal()) GTEST_SKIP() << "needs a console";
  auto restore = MakeConsoleRaw();
  ASSERT_TRUE(restore.has_value()) << restore.error().Text();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(in);
  // Key-ups and keys without a character bring nothing; a repeated key
  // comes as often as it repeats; a character outside the basic plane
  // comes as two records, joined here; Ctrl-C is a key like any other.
  // A special key that comes as a key code is the sequence an xterm sends.
  INPUT_RECORD up = key(0), ctrlLeft = key(0), del = key(0);
  up.Event.KeyEvent.wVirtualKeyCode = VK_UP;
  ctrlLeft.Event.KeyEvent.wVirtualKeyCode = VK_LEFT;
  ctrlLeft.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  del.Event.KeyEvent.wVirtualKeyCode = VK_DELETE;
  std::vector<INPUT_RECORD> keys = {key(L'a'), key(L'a', false), key(0), key(L'b', true, 3), key(0xD83D),
                                    key(0xDE00), key(0xE9), key(3), up, ctrlLeft, del, key(L'\r')};
  DWORD written = 0;
  ASSERT_NE(::WriteConsoleInputW(in, keys.data(), DWORD(keys.size()), &written), 0);
  std::string want = "abbb\xF0\x9F\x98\x80\xC3\xA9\x03\x1b[A\x1b[1;5D\x1b[3~\r";
  std::string got;
  char buf[4];  // smaller than what one read decodes: the rest comes next
  while (got.size() < want.size()) {
    auto r = ReadConsoleInput(std::stop_token(), buf);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    got.append(buf, *r);
  }
  (*restore)();
  EXPECT_EQ(got, want);
}

TEST(ReadConsoleInput, AConsoleInLineModeGivesWholeLinesAndCtrlZEndsThem) {
  if (!ConsoleIsTerminal()) GTEST_SKIP() << "needs a console";
  if (underWine()) GTEST_SKIP() << "wine's console on a terminal reads its lines from the terminal, not from records written into it";
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  ASSERT_NE(::GetConsoleMode(in, &mode), 0);
  ASSERT_NE(::SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0);
  ::FlushConsoleInputBuffer(in);
  std::vector<INPUT_RECORD> keys = {key(L'h'), key(0xE9), key(L'\r'), key(0x1A), key(L'\r')};
  DWORD written = 0;
  ASSERT_NE(::WriteConsoleInputW(in, keys.data(), DWORD(keys.size()), &written), 0);
  char buf[64];
  auto line = ReadConsoleInput(std::stop_token(), buf);
  auto end = ReadConsoleInput(std::stop_token(), buf);
  ::SetConsoleMode(in, mode);
  ASSERT_TRUE(line.has_value()) << line.error().Text();
  EXPECT_EQ(std::string(buf, *line), "h\xC3\xA9\r\n");
  ASSERT_TRUE(end.has_value()) << end.error().Text();
  EXPECT_EQ(*end, 0u);
}

TEST(ReadConsoleInput, AStopEndsTheWaitForAKey) {
  if (!ConsoleIsTerminal()) GTEST_SKIP() << "needs a console";
  auto restore = MakeConsoleRaw();
  ASSERT_TRUE(restore.has_value()) << restore.error().Text();
  ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
  char buf[8];
  auto r = readStoppedAfterAWhile(buf);
  (*restore)();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errInputStopped));
}

#endif  // _WIN32

}  // namespace
}  // namespace vesk::os
