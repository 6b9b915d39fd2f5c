// The one way tests run vesk whole inside the test process: an App with
// captured streams, the given environment and fakes, and Run. The unit
// tests give it a scripted platform; the end-to-end tests the real HTTP
// client against the sandbox, with only the long waits shortened.
#pragma once
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "cli/app.h"
#include "store/store.h"

namespace vesk::cli::testing {

struct InProcessRun {
  std::vector<std::string> args;
  std::function<std::string(std::string_view)> getenv;  // the whole environment
  std::string stdinText;
  // Null: App builds the real client (proxies and TLS from getenv).
  net::HttpClient* http = nullptr;
  // Null: opening a page fails as if no browser could start.
  std::function<Status(std::string_view)> openBrowser;
  bool terminal = false;  // standard input is a terminal
  std::function<Clock::time_point()> now;  // null: the system clock
  std::string hostname = "testbox";
  std::string commit = "test";
  std::function<std::string()> gitRemote;  // null: asks git
  // Copied whole into App: the real waits, but for a back-off of 1 ms.
  testSettings settings{.backoff = std::chrono::milliseconds(1)};
};

struct InProcessResult {
  int code = 0;
  std::string out;
  std::string err;
};

// Standard input outlives the run: the prompts read it on a detached
// thread, which may still be at it when Run returns. A stream freed then
// could be read by that thread, or its memory handed to the next run's
// stream, whose input the old thread would take.
inline std::istream& keptInput(std::string text) {
  static std::mutex mu;
  // Never destroyed, not even at exit, for the same reason.
  static auto* kept = new std::deque<std::unique_ptr<std::istringstream>>();
  std::lock_guard lock(mu);
  return *kept->emplace_back(std::make_unique<std::istringstream>(std::move(text)));
}

inline InProcessResult runInProcess(const InProcessRun& run) {
  App app;
  std::istream& in = keptInput(run.stdinText);
  std::ostringstream out, err;
  app.Version = "0.2.0";
  app.Commit = run.commit;
  app.Date = "2026-12-17T10:45:17Z";
  app.Stdin = &in;
  app.Stdout = &out;
  app.Stderr = &err;
  app.Getenv = run.getenv;
  app.HTTP = run.http;
  app.OpenBrowser = run.openBrowser ? run.openBrowser : [](std::string_view) -> Status {
    return Error::New("no browser in this test");
  };
  const bool terminal = run.terminal;
  app.IsTerminal = [terminal] { return terminal; };
  app.Terminal.IsTerminal = [] { return false; };
  app.Now = run.now ? run.now : [] { return Clock::now(); };
  app.Hostname = [h = run.hostname] { return h; };
  if (run.gitRemote) app.gitRemoteURL = run.gitRemote;
  app.settings = run.settings;
  InProcessResult r;
  r.code = app.Run(Context::Background(), run.args);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace vesk::cli::testing
