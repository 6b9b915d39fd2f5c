// A whole vesk run inside the test process, with the real network client,
// against the in-process sandbox: for behaviour whose real waits (back-off,
// the catalog's fetch limit, lock waits) are too long for a test. Only the
// waits are shortened; everything else is what the vesk binary does.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "store/store.h"

namespace vesk::e2e {

struct InProcessSettings {
  std::chrono::nanoseconds backoff = std::chrono::milliseconds(1);
  std::chrono::milliseconds catalogFetchLimit = std::chrono::seconds(15);
  std::optional<store::LockSettings> lock;
  // A terminal session's ping and the silence that counts as a lost connection.
  std::chrono::milliseconds terminalPing = std::chrono::seconds(30);
  std::chrono::milliseconds terminalSilence = std::chrono::seconds(75);
};

// Runs vesk with args and exactly env (as the binary would see it); standard
// input is stdinText and never a terminal; the browser opener runs
// VESK_BROWSER like the binary does.
RunResult runInProcess(const std::vector<std::string>& args, const Environment& env, std::string stdinText = "",
                       InProcessSettings settings = {});

}  // namespace vesk::e2e
