// A child on a pseudo-terminal, for tests that must behave as a person at
// a console does: the child's standard input, output and error are the
// terminal, so isatty holds, raw mode and window sizes are real, and keys
// such as Ctrl-C arrive as bytes that the line discipline may turn into
// signals. Output is read on a background thread and kept whole.
//
//   auto t = Pty::Start({VeskBinary(), "setup"}, platform.Env());
//   ASSERT_TRUE(t->Expect("Organization")) << t->Output();
//   t->Write("2\r");
//   RunResult r = t->Wait();
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace vesk::e2e {

struct PtyOptions {
  std::string dir;  // working directory; the caller's when empty
  int cols = 80, rows = 24;
  // A child still running at Wait after this is killed (SIGKILL) and reported as timedOut.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

class Pty {
 public:
  // Starts argv[0] (a path, not looked up) with exactly env, as the session
  // leader of a new session whose controlling terminal is the pty.
  // Never null; a failure to start shows in Wait's err and exit code -1.
  static std::unique_ptr<Pty> Start(const std::vector<std::string>& argv, const Environment& env,
                                    PtyOptions options = {});
  ~Pty();  // kills a child that still runs
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int Pid() const;
  // Types bytes into the terminal ("\r" is Enter, "\x03" Ctrl-C, "\x04" Ctrl-D).
  void Write(std::string_view bytes);
  // Waits until text appears in the output after the point the previous
  // successful Expect matched (the start at first); true when it did, and
  // the point moves past it. False after the timeout or once the child has
  // closed the terminal without printing it.
  bool Expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything read so far, as the terminal delivered it (with "\r\n").
  std::string Output() const;
  // The output after the last Expect's match.
  std::string Rest() const;
  // Sets the window size, which sends SIGWINCH to the child's foreground group.
  void Resize(int cols, int rows);
  void Signal(int sig);
  // The terminal's settings (termios flags and control characters) as one
  // text, for comparing before and after a run: equal texts, equal modes.
  std::string Settings() const;
  // Waits for the end (or the time limit); out is the whole output, err empty.
  RunResult Wait();

  struct Impl;

 private:
  explicit Pty(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::e2e
