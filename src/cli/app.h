// The application object: the composition root of one run of vesk. It
// holds the injected outside world, the run's state (address, directories,
// credentials, catalog, the command tree and its options) and the few
// things every command shares: the API client, printing and fail. The
// behaviour lives in records that borrow App& (toolRun, resolver, signIn)
// and in the built-in commands of builtins.h. Tests build an App with fake
// streams, environment, clock, HTTP client and browser opener and run
// whole commands in-process.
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
#include "cli/options.h"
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
namespace vesk::render {
class Arrival;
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
  // On a terminal, the console for the session's connection to wait on and
  // read in its own loop, so that a key costs no hand-over between threads:
  // a handle of its own (which the connection closes) and a read that takes
  // what is there without waiting. Either unset: Read, on a task of its own.
  std::function<Result<os::NativeHandle>()> InputHandle;
  std::function<Result<size_t>(std::span<char>)> ReadNow;
};

// The waits of a run, as they are for real; tests shorten them by copying
// the whole struct into App.
struct testSettings {
  // The API client's back-off base; zero: one second.
  std::chrono::nanoseconds backoff{0};
  std::chrono::milliseconds catalogFetchLimit{15000};
  store::LockSettings lock;  // the credentials lock's waits
  // A terminal session's keep-alive ping and how long it may hear nothing.
  std::chrono::milliseconds terminalPing{std::chrono::seconds(30)};
  std::chrono::milliseconds terminalSilence{std::chrono::seconds(75)};
};

// A built command tree with the options its flags write into.
struct commandTree {
  std::unique_ptr<cmdline::Command> root;
  std::unique_ptr<runOptions> options;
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
  // Why writing Stdout failed, once it has failed; Ok for a reader that
  // closed its pipe. Unset: a failed Stdout is reported without a reason.
  std::function<Status()> OutputFault;
  std::function<std::string(std::string_view)> Getenv;
  // Shared by every platform request; when null, built on first use.
  net::HttpClient* HTTP = nullptr;
  std::function<Status(std::string_view)> OpenBrowser;
  std::function<bool()> IsTerminal;
  // Standard error is a terminal: progress lines are drawn there.
  std::function<bool()> StderrIsTerminal;
  cli::Terminal Terminal;
  std::function<Clock::time_point()> Now;
  std::function<std::string()> Hostname;
  // Working directory for Git and relative paths; empty: the process's own.
  std::string dir;
  // Replaces the lookup of the Git remote address when set.
  std::function<std::string()> gitRemoteURL;
  // The waits, which tests shorten.
  testSettings settings;

  int Run(const Context& ctx, const std::vector<std::string>& args);

  // --- shared by the commands ---
  // The authenticated API client of this run, built on first use: the token
  // of VESK_TOKEN, else the stored sign-in.
  Result<sdk::Client*> client();
  // A client without a token source, for the catalog.
  std::unique_ptr<sdk::Client> anonymousClient();
  // A client with the host, HTTP and user agent set, and no token source.
  sdk::Client baseClient();
  std::string userAgent() const;
  bool usingEnvToken() const;
  // The global options of the tree being run.
  const runOptions& options() const;
  bool machineOutput() const { return options().machineOutput(); }
  bool catalogHasResources() const;
  // arrived, when given, has watched body arrive (render::Arrival).
  Status printFor(const catalog::Tool* tool, std::string_view body, render::Arrival* arrived = nullptr);
  Status print(std::string_view body) { return printFor(nullptr, body); }
  std::string flagFor(std::string_view path) const;
  int fail(const Error& err);
  net::HttpClient& http();
  // Where the debug trace goes: standard error with VESK_DEBUG set, else nowhere.
  std::ostream* trace() const;
  // The catalog's resolver for an input property; none without a catalog.
  const catalog::Resolver* resolverOf(std::string_view property) const;
  std::string hostname() const { return Hostname ? Hostname() : ""; }

  // --- the run's state, settled by Run ---
  // The platform address in its canonical form.
  const std::string& host() const { return host_; }
  const store::Dirs& dirs() const { return dirs_; }
  // Where the sign-ins are kept.
  const store::CredentialStore& credentials() const { return *creds_; }
  // The platform's catalog; null when none could be loaded.
  const catalog::Catalog* catalog() const { return catalog_.get(); }

  // What Run settles first, for a record driven without a command line
  // (tests): the address, the directories and the credential store in them.
  void settle(std::string host, store::Dirs dirs);

 private:
  // Builds the whole tree anew. Of the catalog's groups, only those that
  // `words` (the command line) names get their tool commands; in a
  // completion run the last word is still being typed and names nothing.
  commandTree rootCommand(const std::vector<std::string>& words, bool completing);
  bool loadCatalog(const Context& ctx, bool force, bool completing);

  std::string host_;
  store::Dirs dirs_;
  std::unique_ptr<store::CredentialStore> creds_;
  std::shared_ptr<const catalog::Catalog> catalog_;
  std::optional<Error> catalogErr_;
  // The command tree of the run, kept after it: the process exits without
  // tearing it down (it is thousands of objects with a large catalog).
  commandTree tree_;
  std::unique_ptr<net::HttpClient> ownedHTTP_;
  std::unique_ptr<sdk::Client> api_;
};

// The real App: process streams, environment, clock, HTTP, browser, console.
std::unique_ptr<App> New(std::string version, std::string commit, std::string date);

// A platform address that cannot be used: exit code 2, without the usage
// hint, since the address may come from VESK_HOST rather than the command line.
struct hostError {
  std::string message;
  std::string Text() const { return message; }
};

// A usageError with a formatted message.
Error usageErrorf(std::string message);

}  // namespace vesk::cli
