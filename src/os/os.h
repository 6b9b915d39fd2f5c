// The operating system as vesk sees it: the console, child processes and
// the interrupt. Everything else reaches these through App's injected
// fields, so tests replace them.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vesk::os {

// --- console ---
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Columns and rows of standard output's terminal, when known and positive.
std::optional<std::pair<int, int>> TerminalSize();
// Puts standard input's terminal into raw mode; the guard restores it.
class RawMode {
 public:
  RawMode() = default;
  RawMode(RawMode&&) noexcept;
  RawMode& operator=(RawMode&&) noexcept;
  ~RawMode();
  void Restore();

 private:
  friend Result<RawMode> MakeRaw();
  struct Saved;
  std::unique_ptr<Saved> saved_;
};
Result<RawMode> MakeRaw();
// Calls fn on every window-size change until ctx ends (SIGWINCH, watched on
// a background thread that ends with ctx).
void WatchResizes(const Context& ctx, std::function<void()> fn);

// --- processes ---
// (Programs whose output is wanted run through os/process.h.)
// Starts a program detached, without waiting for it; only a failure to start
// is reported. Its output goes nowhere.
Status Start(const std::vector<std::string>& argv);

// --- interrupt ---
// Cancels ctx at the first SIGINT (and SIGTERM, SIGHUP); later interrupts are ignored
// until the guard is destroyed, which restores the default handling.
class InterruptWatch {
 public:
  explicit InterruptWatch(Context ctx);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process environment.
std::string Getenv(std::string_view name);
std::string Hostname();

}  // namespace vesk::os
