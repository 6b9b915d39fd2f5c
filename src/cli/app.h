// The application object: everything one run of vesk owns, and the fixed
// sequence from the raw command line to an exit code. Every command is a
// method of App; tests build an App with fake streams, environment, clock,
// HTTP client and browser opener and run whole commands in-process.
#pragma once
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vesk::catalog {
struct Catalog;
struct Tool;
}  // namespace vesk::catalog
namespace vesk::cmdline {
class Command;
}
namespace vesk::net {
class HttpClient;
}
namespace vesk::sdk {
class Client;
}
namespace vesk::store {
class Credentials;
}
namespace vesk::json {
struct Value;
}

namespace vesk::cli {

using Clock = std::chrono::system_clock;

// Console operations of the remote terminal.
struct Terminal {
  // Standard input and output are both terminals.
  std::function<bool()> IsTerminal;
  // Raw mode for standard input; the returned action restores the mode.
  std::function<Result<std::function<void()>>()> MakeRaw;
  // Columns and rows of standard output's window, when known.
  std::function<std::optional<std::pair<int, int>>()> Size;
  // Calls fn on every window-size change until ctx ends.
  std::function<void(const Context&, std::function<void()>)> Resizes;
};

struct Dirs {
  std::string Config;
  std::string Cache;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The injectable environment, set for real by New.
  std::string Version;
  std::string Commit;
  std::string Date;
  std::istream* Stdin = nullptr;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  std::function<std::string(std::string_view)> Getenv;
  // Shared by every platform request; built on first use when null.
  net::HttpClient* HTTP = nullptr;
  std::function<Status(std::string_view)> OpenBrowser;
  std::function<bool()> IsTerminal;
  cli::Terminal Terminal;
  std::function<Clock::time_point()> Now;
  // Working directory for Git and relative paths; empty: the process's own.
  std::string dir;
  // Replaces the lookup of the Git remote address when set.
  std::function<std::string()> gitRemoteURL;
  // Shortens the catalog's fetch limit and the API client's back-off (tests).
  std::optional<std::chrono::milliseconds> catalogFetchLimit;
  std::optional<std::chrono::milliseconds> backoffBase;

  int Run(const Context& ctx, const std::vector<std::string>& args);

  // --- used by the commands ---
  Result<std::unique_ptr<sdk::Client>> client();
  std::unique_ptr<sdk::Client> anonymousClient();
  std::string userAgent() const;
  bool usingEnvToken() const;
  bool machineOutput() const;
  bool catalogHasResources() const;
  Status printFor(const catalog::Tool* tool, std::string_view body);
  Status print(std::string_view body) { return printFor(nullptr, body); }
  std::string flagFor(std::string_view path) const;
  int fail(const Error& err);
  std::string versionText() const;

  // Filled during Run.
  std::string host;
  cli::Dirs dirs;
  std::unique_ptr<store::Credentials> creds;
  std::shared_ptr<const catalog::Catalog> catalog;
  std::optional<Error> catalogErr;
  bool json = false;
  bool quiet = false;
  bool yes = false;
  std::string output;
  std::string orgFlag;
  std::string appFlag;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
};

// The real App: process streams, environment, clock, HTTP, browser, console.
std::unique_ptr<App> New(std::string version, std::string commit, std::string date);

// A usageError with a formatted message.
Error usageErrorf(std::string message);

}  // namespace vesk::cli
