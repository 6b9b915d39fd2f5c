#include "cli/progress.h"

#include <ostream>

#include "base/format.h"
#include "cli/site_rules.h"

namespace vesk::cli {

namespace {
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
}

progressLine::progressLine(std::ostream* err, bool enabled) : err_(err), enabled_(enabled && err != nullptr) {}

progressLine::~progressLine() { Clear(); }

void progressLine::Update(const std::function<std::string()>& text) {
  if (!enabled_) return;
  auto now = Clock::now();
  if (drawn_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  drawn_ = true;
  // Back to the start of the line and erase it, so a shorter text leaves
  // nothing of the longer one behind.
  *err_ << "\r\x1b[K" << text() << std::flush;
}

void progressLine::Clear() {
  if (!enabled_ || !drawn_) return;
  drawn_ = false;
  *err_ << "\r\x1b[K" << std::flush;
}

std::string transferText(uint64_t done, uint64_t total, std::chrono::steady_clock::duration took) {
  std::string text = mebibytes(done);
  if (total > 0) text += " of " + mebibytes(total);
  double seconds = std::chrono::duration<double>(took).count();
  if (seconds >= 0.2) text += Format(", {:.1f} MiB/s", static_cast<double>(done) / 1048576.0 / seconds);
  return text;
}

}  // namespace vesk::cli
