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
#include "os/terminal.h"
#include "store/store.h"

namespace vesk::catalog {
struct Catalog;
struct Resolver;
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
  // The window-size changes until ctx ends, when the queue closes; at most
  // one event waits.
  std::function<os::ResizeQueue(const Context&)> Resizes;
  // Reads standard input once for the session: what one read delivered, 0
  // at the end, a failure once stop is requested. Unset: App::Stdin.
  std::function<Result<size_t>(std::stop_token, std::span<char>)> Read;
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
  // Shared by every platform request; when null, built on first use.
  net::HttpClient* HTTP = nullptr;
  std::function<Status(std::string_view)> OpenBrowser;
  std::function<bool()> IsTerminal;
  cli::Terminal Terminal;
  std::function<Clock::time_point()> Now;
  std::function<std::string()> Hostname;
  // Working directory for Git and relative paths; empty: the process's own.
  std::string dir;
  // Replaces the lookup of the Git remote address when set.
  std::function<std::string()> gitRemoteURL;
  // Test settings: the API client's back-off base (zero: one second), the
  // catalog fetch limit, and the credentials lock's waits.
  std::chrono::nanoseconds backoff{0};
  std::chrono::milliseconds catalogFetchLimit{15000};
  store::LockSettings lockSettings;
  // A terminal session's keep-alive ping and how long it may hear nothing.
  std::chrono::milliseconds terminalPing{std::chrono::seconds(30)};
  std::chrono::milliseconds terminalSilence{std::chrono::seconds(75)};

  int Run(const Context& ctx, const std::vector<std::string>& args);

  // --- shared by the commands ---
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
  net::HttpClient& http();
  // Where the debug trace goes: standard error with VESK_DEBUG set, else nowhere.
  std::ostream* trace() const;
  // The catalog's resolver for an input property; none without a catalog.
  const catalog::Resolver* resolverOf(std::string_view property) const;
  std::string hostname() const { return Hostname ? Hostname() : ""; }

  // --- the run's state ---
  std::string host;
  store::Dirs dirs;
  std::optional<store::Credentials> creds;
  std::shared_ptr<const catalog::Catalog> catalog;
  std::optional<Error> catalogErr;
  bool json = false;
  bool quiet = false;
  bool yes = false;
  std::string output;
  std::string orgFlag;
  std::string appFlag;
  // The words of the command line: only the groups they name get their
  // tool commands built (every group command itself is always there).
  std::vector<std::string> words;
  bool completion = false;  // the run answers a shell's completion request
  // The command tree of the run, kept after it: the process exits without
  // tearing it down (it is thousands of objects with a large catalog).
  std::unique_ptr<cmdline::Command> tree;

  // --- commands (each a builder and a run function) ---
  std::unique_ptr<cmdline::Command> rootCommand();
  std::unique_ptr<cmdline::Command> loginCommand();
  void addAccountCommands(cmdline::Command& root);  // logout, whoami, auth, version
  std::unique_ptr<cmdline::Command> callCommand();
  std::unique_ptr<cmdline::Command> contextCommand();
  std::unique_ptr<cmdline::Command> useCommand(std::string noun, std::string flag, bool setsApp);
  void addToolCommands(cmdline::Command& root);
  std::unique_ptr<cmdline::Command> toolCommand(const catalog::Tool& tool, const std::string& verb,
                                                const std::string& path);
  void bindTool(cmdline::Command& cmd, const catalog::Tool& tool, const std::string& path);

  Status runLogin(const Context& ctx, bool noBrowser, const std::string& scope, std::chrono::nanoseconds timeout);
  Status runLogout(const Context& ctx);
  Status runWhoami(const Context& ctx);
  Status runAuthToken(const Context& ctx);
  Status runVersion();
  Status runContext(const Context& ctx, bool clear);

  // --- input and invocation ---
  Result<json::Value> readInput(std::string_view text);
  Status confirm(const catalog::Tool& tool, const json::Value& input);
  Status invokeWith(const Context& ctx, const catalog::Tool& tool, const json::Value& input,
                    const std::function<Result<bool>(std::string_view)>& print);
  Status invoke(const Context& ctx, const catalog::Tool& tool, const json::Value& input) {
    return invokeWith(ctx, tool, input, nullptr);
  }

  // --- names, ids and the current context ---
  std::string currentOrg();
  std::string explicitApp();
  std::string gitRemote(const Context& ctx);
  Result<std::vector<json::Value>> listItems(const Context& ctx, sdk::Client& api, std::string_view tool,
                                             const json::Value& input, std::string_view items);
  Result<std::string> appID(const Context& ctx, sdk::Client& api, const json::Value& input);
  Status resolve(const Context& ctx, sdk::Client& api, const std::string& property, json::Value& input);
  std::string defaultFor(const Context& ctx, sdk::Client& api, const std::string& property, const json::Value& input);
  Status prepare(const Context& ctx, const catalog::Tool& tool, json::Value& input);

  // A client with the host, HTTP and user agent set, and no token source.
  sdk::Client baseClient();
  bool loadCatalog(const Context& ctx, bool force, bool completing);

 private:
  std::unique_ptr<net::HttpClient> ownedHTTP_;
};

// The real App: process streams, environment, clock, HTTP, browser, console.
std::unique_ptr<App> New(std::string version, std::string commit, std::string date);

// A usageError with a formatted message.
Error usageErrorf(std::string message);

// The commands whose runs never load the catalog.
bool noCatalogCommand(std::string_view name);

}  // namespace vesk::cli
