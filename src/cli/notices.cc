/*
 * Builds and prints the line shown while a failed platform call waits to be tried again.
 * retryNotice decides whether anyone would see it; retryNoticeText words it from the status and
 * the wait.
 */
#include "cli/notices.h"

#include <chrono>
#include <ostream>

#include "base/format.h"
#include "cli/app.h"
#include "sdk/sdk.h"

namespace vesk::cli {

std::string retryNoticeText(const sdk::RetryWait& wait) {
  // Whole seconds, rounded up: "in 0 s" would read as a wait that is over.
  using namespace std::chrono;
  // 7.2 s becomes 8 and exactly 8 s stays 8; a wait of zero gives 1.
  const auto secs = std::max<int64_t>(1, duration_cast<seconds>(wait.wait + nanoseconds(999'999'999)).count());
  std::string_view why = wait.status == 429   ? "The platform is busy"
                         : wait.status == 0 ? "The platform could not be reached"
                                            : "The platform is unavailable";
  return Format("{}; trying again in {} s (Ctrl-C to stop)", why, secs);
}

void retryNotice(App& app, const sdk::RetryWait& wait) {
  if (app.machineOutput() || !app.StderrIsTerminal || !app.StderrIsTerminal()) return;
  *app.Stderr << retryNoticeText(wait) << "\n";
  app.Stderr->flush();
}

}  // namespace vesk::cli
