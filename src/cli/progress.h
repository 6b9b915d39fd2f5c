// One line of progress on standard error for long transfers: redrawn at
// most ten times a second and cleared when done, and only when it was
// asked for (a terminal, the human form); otherwise every call is free.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace vesk::cli {

class progressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // err may be null; a disabled line never writes.
  progressLine(std::ostream* err, bool enabled);
  ~progressLine();
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // Redraws with text() when the last redraw is a tenth of a second old.
  void Update(const std::function<std::string()>& text);
  // Removes the line; later updates draw it again.
  void Clear();

 private:
  std::ostream* err_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point last_{};
};

// "12.3 MiB of 50.0 MiB, 8.1 MiB/s" and its shorter forms.
std::string transferText(uint64_t done, uint64_t total, std::chrono::steady_clock::duration took);

}  // namespace vesk::cli
