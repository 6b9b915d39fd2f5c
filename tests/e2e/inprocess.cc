/*
 * Turns arguments, an environment and shortened waits into one in-process vesk run, and its result
 * back into the harness's RunResult. Browsers opened on the way are real child processes,
 * collected in browsers and waited for only once the run has returned.
 */
#include "inprocess.h"

#include <memory>
#include <sstream>

#include "cli/run_in_process.h"

namespace vesk::e2e {

RunResult runInProcess(const std::vector<std::string>& args, const Environment& env, std::string stdinText,
                       InProcessSettings settings) {
  cli::testing::InProcessRun run;
  run.args = args;
  run.stdinText = std::move(stdinText);
  run.commit = "e2e";
  run.hostname = "e2e-host";
  run.getenv = [&env](std::string_view name) { return env.Get(name); };
  // Started, not waited for, as the binary's opener does; collected after the run.
  std::vector<std::unique_ptr<Process>> browsers;
  // Holds env and browsers by reference, so run must not be used after this function returns.
  run.openBrowser = [&env, &browsers](std::string_view url) -> Status {
    browsers.push_back(Process::Start({env.Get("VESK_BROWSER"), std::string(url)}, env));
    return Ok();
  };
  run.settings.backoff = settings.backoff;
  run.settings.catalogFetchLimit = settings.catalogFetchLimit;
  // Left unset, the run keeps its own lock settings.
  if (settings.lock) run.settings.lock = *settings.lock;
  run.settings.terminalPing = settings.terminalPing;
  run.settings.terminalSilence = settings.terminalSilence;
  cli::testing::InProcessResult got = cli::testing::runInProcess(run);
  RunResult r;
  r.exitCode = got.code;
  r.out = std::move(got.out);
  r.err = std::move(got.err);
  for (auto& b : browsers) b->Wait();
  return r;
}

}  // namespace vesk::e2e
