// The operating system as vesk sees it: the console, child processes and
// the interrupt. Everything else reaches these through App's injected
// fields, so tests replace them.
#pragma once
#include <ctime>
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
// The remote terminal's console: os/terminal.h.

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

// --- time ---
// The broken-down local time of t, and how far local time is ahead of UTC
// then, in seconds.
struct LocalTime {
  std::tm fields;
  long offset;
};
LocalTime ToLocalTime(std::time_t t);

// The process environment.
std::string Getenv(std::string_view name);
// Calls fn with the variable absent from the C library's environment and
// puts it back after: for a library that looks for files by it (jq reads
// $HOME/.jq). Only while no other thread reads the environment.
void WithoutVariable(std::string_view name, const std::function<void()>& fn);
std::string Hostname();

}  // namespace vesk::os
