#include "inprocess.h"

#include <memory>
#include <sstream>

#include "base/context.h"
#include "cli/app.h"

namespace vesk::e2e {

RunResult runInProcess(const std::vector<std::string>& args, const Environment& env, std::string stdinText,
                       InProcessSettings settings) {
  cli::App app;
  std::istringstream in(std::move(stdinText));
  std::ostringstream out, err;
  app.Version = "0.2.0";
  app.Commit = "e2e";
  app.Date = "2026-12-17T10:45:17Z";
  app.Stdin = &in;
  app.Stdout = &out;
  app.Stderr = &err;
  app.Getenv = [&env](std::string_view name) { return env.Get(name); };
  // Started, not waited for, as the binary's opener does; collected after the run.
  std::vector<std::unique_ptr<Process>> browsers;
  app.OpenBrowser = [&env, &browsers](std::string_view url) -> Status {
    browsers.push_back(Process::Start({env.Get("VESK_BROWSER"), std::string(url)}, env));
    return Ok();
  };
  app.IsTerminal = [] { return false; };
  app.Terminal.IsTerminal = [] { return false; };
  app.Now = [] { return cli::Clock::now(); };
  app.Hostname = [] { return std::string("e2e-host"); };
  app.backoff = settings.backoff;
  app.catalogFetchLimit = settings.catalogFetchLimit;
  if (settings.lock) app.lockSettings = *settings.lock;
  app.terminalPing = settings.terminalPing;
  app.terminalSilence = settings.terminalSilence;
  RunResult r;
  r.exitCode = app.Run(Context::Background(), args);
  r.out = out.str();
  r.err = err.str();
  for (auto& b : browsers) b->Wait();
  return r;
}

}  // namespace vesk::e2e
