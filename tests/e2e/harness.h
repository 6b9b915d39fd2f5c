// End-to-end tests run the real vesk binary against the sandbox platform.
//
//   TEST(CallE2E, SendsTheTokenFromTheEnvironment) {
//     Sandbox platform;                                   // in-process, ephemeral port
//     platform.Reply("list_apps", R"({"items":[]})");     // canned answer for a tool
//     RunResult r = runVesk({"call", "list_apps"}, platform.Env({{"VESK_TOKEN", "t0"}}));
//     ASSERT_EQ(r.exitCode, 0) << r.err;
//     EXPECT_EQ(platform.LastRequest().target, "/api/v1/tools/list_apps");
//     EXPECT_EQ(platform.LastRequest().authorization, "Bearer t0");
//   }
//
// Each Sandbox owns a fresh temporary directory with config/, cache/ and
// home/ inside; every Env() of that Sandbox points at the same ones, so a
// second run sees what the first one stored (the catalog cache, the
// credentials). Use a second Sandbox, or Env().Set(...), for other dirs.
//
// Starting signed in: run vesk login once; VESK_BROWSER is the fake
// browser, so it completes by itself:
//   ASSERT_EQ(runVesk({"login"}, platform.Env()).exitCode, 0);
// With SetTokenTTL(std::chrono::seconds(0)) before the login, the token
// answer has no expires_in, so the stored access token is due at once and
// the next run refreshes it (set the TTL back before that run if the new
// token should stay valid). TokenRequests("refresh_token") counts refreshes.
//
// Without a token (VESK_TOKEN, or a sign-in), tool calls are answered 401;
// the sandbox's static token kToken is always accepted with every scope.
// Targets of Reply and the fault switches are a tool name ("list_apps"),
// a path ("/api/v1/tools", "/oauth/token") or "*" (see sandbox.h).
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace vesk::e2e {

using sandbox::RecordedRequest;

// The sandbox's static bearer token (Options::staticToken).
inline constexpr const char* kToken = "sandbox-token";

// The exact environment of a child process: nothing is inherited.
class Environment {
 public:
  Environment() = default;
  Environment& Set(std::string name, std::string value);
  Environment& Unset(std::string_view name);
  // The value, or empty when unset.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::map<std::string, std::string, std::less<>>& Vars() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

struct RunResult {
  int exitCode = -1;  // the exit status; 128 + N when killed by signal N; -1 when it never ran
  std::string out;    // standard output
  std::string err;    // standard error (or why the program could not start)
  bool timedOut = false;
};

struct RunOptions {
  std::string dir;  // working directory; the caller's when empty
  // A child still running then is killed (SIGKILL) and reported as timedOut.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// A running child with its output collected in the background, for tests
// that need it alive (to interrupt it, or to start many at once).
class Process {
 public:
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv, const Environment& env,
                                        std::string stdinText = "", RunOptions options = {});
  ~Process();  // kills a child that still runs
  int Pid() const;
  void Signal(int sig);
  // Waits for the end (or the time limit) and returns what it printed.
  RunResult Wait();

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs argv[0] (a path, not looked up) with exactly env; stdinText is its
// whole standard input, then closed.
RunResult runProgram(const std::vector<std::string>& argv, const Environment& env,
                     std::string stdinText = "", RunOptions options = {});
// Runs the vesk binary of this build with args.
RunResult runVesk(const std::vector<std::string>& args, const Environment& env,
                  std::string stdinText = "", RunOptions options = {});
std::unique_ptr<Process> startVesk(const std::vector<std::string>& args, const Environment& env,
                                   std::string stdinText = "", RunOptions options = {});

// A CA and a server certificate for 127.0.0.1, localhost and the further
// DNS names given, signed by it, made with the openssl program in dir: for
// Options::tlsCertFile and tlsKeyFile, and SSL_CERT_FILE=ca for the
// client. (The fake browser speaks plain http only.)
struct TestCertificates {
  std::string ca, cert, key;
};
Result<TestCertificates> MakeTestCertificates(const std::string& dir, const std::vector<std::string>& moreNames = {});

// Paths of the programs under test; empty when the build has none.
// VESK_E2E_BINARY and VESK_E2E_BROWSER, when set, replace the ones of
// this build: the Windows vesk.exe and a Windows browser stand-in.
const std::string& VeskBinary();
const std::string& FakeBrowser();
// The fake browser of this build, for a test that plays the person itself.
const std::string& NativeFakeBrowser();

// The program that runs vesk, with its first arguments: empty for a native
// binary, else VESK_E2E_RUNNER split at blanks ("/usr/bin/wine"). Every
// run of vesk goes through it: startVesk, runVesk and ForVesk for the
// pseudo-terminal's.
const std::vector<std::string>& VeskRunner();
// True when vesk runs under a runner: what the tests cannot show there
// (a pseudo-terminal, a POSIX signal's own meaning) is left out.
bool UnderRunner();
// argv for running vesk with args: the runner, the binary, args.
std::vector<std::string> VeskArgv(const std::vector<std::string>& args);
// The environment a run of vesk gets from env: env itself, or under a
// runner, env in the runner's terms. Under wine: the runner's own WINE*
// variables (its prefix, WINEDEBUG) unless env sets them, PATH for wine
// itself, and env's PATH as WINEPATH, in which the system's directories
// (/usr/local/bin, /usr/bin, /bin) stand for VESK_E2E_SYSTEM_PATH, the
// directory of the Windows stand-ins of the system's programs (git.exe).
Environment ForVesk(const Environment& env);

class Sandbox {
 public:
  explicit Sandbox(sandbox::Options options = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  sandbox::Server& Server() { return *server_; }
  std::string Address() const;  // "http://127.0.0.1:PORT", also VESK_HOST
  int Port() const;

  // A minimal environment for a vesk run against this sandbox: VESK_HOST,
  // VESK_CONFIG_DIR, VESK_CACHE_DIR, HOME (the sandbox's own temporary
  // directories), PATH (/usr/local/bin:/usr/bin:/bin), VESK_BROWSER (the
  // fake browser, so vesk login completes by itself), then extra, which
  // adds to or replaces these.
  Environment Env(std::vector<std::pair<std::string, std::string>> extra = {}) const;
  const std::string& Root() const { return root_; }
  const std::string& ConfigDir() const { return config_; }
  const std::string& CacheDir() const { return cache_; }
  const std::string& HomeDir() const { return home_; }

  // --- what the sandbox received ---
  // The last request; an empty record (method "") when there was none.
  RecordedRequest LastRequest() const;
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view target) const;
  void ClearRequests();
  // The requests to the token endpoint with this grant_type.
  std::vector<RecordedRequest> TokenRequests(std::string_view grantType) const;

  // --- answers ---
  // A canned 200 JSON answer for target, until cleared.
  void Reply(std::string target, std::string body);
  void Reply(std::string target, int status, std::string body,
             std::string contentType = "application/json", int times = 0);
  // A problem document answer: {"type","title","status","code","detail"}.
  void ReplyProblem(std::string target, int status, std::string code, std::string detail, int times = 0);
  void SetCatalog(std::string document);

  // --- faults for the next count requests to target (0 = all) ---
  void FailWith(std::string target, int status, int count = 1, std::string retryAfter = "");
  void DropBeforeRead(std::string target, int count = 1);
  void DropAfterRead(std::string target, int count = 1);
  void Delay(std::string target, std::chrono::milliseconds delay, int count = 1);
  void Hang(std::string target, int count = 1);
  void Inject(std::string target, sandbox::Fault fault, int count = 1);

  // --- tokens and sign-in ---
  void AddToken(std::string token, std::vector<std::string> scopes = {});
  sandbox::Grant IssueGrant(std::vector<std::string> scopes = {},
                            std::optional<std::chrono::seconds> ttl = std::nullopt);
  void RefuseTokens(int times, std::string error = "invalid_grant");
  void ScriptAuthorize(sandbox::AuthorizeScript script);
  void SetTokenTTL(std::chrono::seconds ttl);
  void SetListRows(std::string tool, int rows);

 private:
  std::unique_ptr<sandbox::Server> server_;
  std::string root_, config_, cache_, home_;
};

}  // namespace vesk::e2e
