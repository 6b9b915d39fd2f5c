// The sandbox platform: a local server on 127.0.0.1 that speaks the
// platform's HTTP API (the tool catalog, tool calls, the OAuth sign-in
// endpoints) from a sample catalog and in-memory state, so that tests and
// the README's demo run vesk for real. Every request is recorded, any
// answer can be replaced, and faults (throttling, outages, cut
// connections, slow or hanging answers) can be switched on for the next
// requests to a path or tool.
//
// Targets name what a reply or fault applies to: a tool name
// ("list_apps", meaning POST /api/v1/tools/list_apps), a path starting
// with "/" ("/api/v1/tools", "/oauth/token"; the query is ignored), or
// "*" for every request.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vesk::sandbox {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // For a terminal session (status 101): every text message the client
  // sent, one per line, the request first.
  std::string body;
  std::chrono::system_clock::time_point time;
  // Convenience copies of the headers tests look at most (empty when absent).
  std::string authorization, ifNoneMatch, userAgent, contentType, accept;
  // The status answered; 0 when no answer was sent (a dropped or hanging request).
  int status = 0;
  // The fault that hit this request ("drop-before", "drop-after", "hang",
  // "delay", "status"), or "reply" for a canned answer; empty otherwise.
  std::string fault;

  // The first header of that name, ignoring case; empty when absent.
  std::string Header(std::string_view name) const;
  // The path without the query.
  std::string Path() const;
  // The tool a POST /api/v1/tools/<name> called; empty for other requests.
  std::string Tool() const;
  // A value of the form-encoded body or of the query (decoded); empty when absent.
  std::string FormValue(std::string_view key) const;
  std::string QueryValue(std::string_view key) const;
};

struct Fault {
  enum class Kind {
    Status,          // answer `status` (429, 503, 500, 502...) with `retryAfter` and `body`
    DropBeforeRead,  // reset the connection once the request arrives, without reading it
    DropAfterRead,   // read the whole request, then close without an answer
    Delay,           // wait `delay`, then answer normally
    Hang,            // never answer; the connection stays open until the client leaves
    // Terminal sessions (/api/v1/shell, /api/v1/exec), once "started" is sent:
    Mute,            // say nothing more, not even a pong to a ping; keep the connection
    Cut,             // drop the connection without a close message
  };
  Kind kind = Kind::Status;
  int status = 503;
  // The Retry-After header; none when empty. A whole number of seconds
  // also goes into the problem document's "retryAfter".
  std::string retryAfter;
  // The answer body; a problem document for the status when empty.
  std::string body;
  std::string contentType;  // default application/problem+json
  std::chrono::milliseconds delay{0};

  // A fault of that kind with the other fields as they start.
  static Fault Of(Kind kind);
  static Fault WithStatus(int status, std::string retryAfter = "");
  static Fault Dropped(bool afterRead);
  static Fault Slow(std::chrono::milliseconds delay);
  static Fault Hanging();
};

// "TARGET=KIND[,key=value...]": KIND is a status number, drop-before,
// drop-after, delay, hang, mute or cut; keys are count (default 1, 0 = every request),
// retry-after, ms (for delay) and body. For example
// "list_apps=503,retry-after=2,count=3" or "/api/v1/tools=hang".
struct FaultSpec {
  std::string target;
  Fault fault;
  int count = 1;
};
Result<FaultSpec> ParseFault(std::string_view spec);

// How the static-site download answers from now on (until changed).
struct DownloadScript {
  // The Content-Disposition sent; unset: attachment with "<app slug>-v<version>.zip";
  // empty: none at all. Given as the raw header value, so it may climb or be malformed.
  std::optional<std::string> disposition;
  // Close the connection after this many bytes of the body (a cut download); -1: never.
  int64_t cutAfter = -1;
  // Wait this long between pieces of 16 KiB (a slow body, for progress).
  std::chrono::milliseconds pause{0};
  // Serve a generated zip of about this many bytes instead of the site's
  // files, made piece by piece and never held whole (benchmarks); 0: off.
  uint64_t generatedBytes = 0;
};

// What the next publishes of static files report: "deployed",
// "superseded", "failed" (with message) or anything else for still deploying.
struct PublishScript {
  std::string status = "deployed";
  std::string message;
  int times = 1;  // 0: every publish from now on
};

// Tokens issued without a person, for tests that start signed in.
struct Grant {
  std::string clientId;
  std::string accessToken;
  std::string refreshToken;
  std::vector<std::string> scopes;
};

// What the authorization endpoint does with the next sign-ins.
struct AuthorizeScript {
  std::string error;             // redirect with error=... instead of a code
  std::string errorDescription;  // and error_description=...
  std::optional<std::string> iss;    // the iss sent back; the real issuer when unset; "" leaves it out
  std::optional<std::string> state;  // the state sent back; the request's when unset
  bool noCode = false;               // leave the code out
  int times = 1;                     // how many sign-ins it applies to (0 = all)
};

struct Options {
  int port = 0;              // 0: the system picks a free port
  std::string catalog;       // the catalog document; the sample catalog when empty
  std::string staticToken = "sandbox-token";  // a bearer token always accepted, with every scope
  std::chrono::seconds tokenTTL{3600};       // lifetime of issued access tokens
  int threads = 4;
  // With a PEM certificate chain and key, the sandbox also listens for
  // https on tlsPort (0: a free port), and Address() is that one: the
  // issuer and the endpoints it names are then https too.
  std::string tlsCertFile, tlsKeyFile;
  int tlsPort = 0;
  // Repositories that scan_repository reads for real: an address (any form)
  // and a local clone of it, whose branches, commits and files it reports.
  std::vector<std::pair<std::string, std::string>> repositories;
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> Start(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;
  std::string Address() const;       // "http://127.0.0.1:PORT", or the https one with TLS
  std::string PlainAddress() const;  // always the plain http one
  // Ends every connection and the server's threads; the destructor calls it.
  void Stop();

  // --- the catalog ---
  // Replaces the catalog served at GET /api/v1/tools, as given (it need not
  // be JSON); its tools become the ones that can be called.
  void SetCatalog(std::string document);
  std::string Catalog() const;
  std::string ETag() const;  // the strong tag of the current catalog, quotes included
  static const std::string& SampleCatalog();

  // --- canned answers ---
  // Answers requests to target with this status and body instead of the
  // platform, times times (0 = until cleared). A later Reply for the same
  // target replaces the earlier.
  void Reply(std::string target, int status, std::string body,
             std::string contentType = "application/json", int times = 0);
  void ClearReplies();

  // --- faults ---
  // The next `count` requests to target meet the fault (0 = all of them).
  // Faults of one target are used in the order they were added.
  void Inject(std::string target, Fault fault, int count = 1);
  void ClearFaults();

  // --- what was received ---
  std::vector<RecordedRequest> Requests() const;
  // The requests whose path (or tool, for a tool name) is target.
  std::vector<RecordedRequest> RequestsTo(std::string_view target) const;
  std::optional<RecordedRequest> LastRequest() const;
  void ClearRequests();

  // --- state and tokens ---
  // The list tool answers with this many generated rows (0 restores its own).
  void SetListRows(std::string tool, int rows);
  // A repository that scan_repository reads from a local clone (see Options).
  void AddRepository(std::string url, std::string path);
  // Another accepted bearer token; empty scopes mean every scope.
  void AddToken(std::string token, std::vector<std::string> scopes = {},
                std::string email = "dev@example.com");
  void SetTokenTTL(std::chrono::seconds ttl);
  // The next `times` token requests are refused with HTTP 400 and this OAuth error.
  void RefuseTokens(int times, std::string error = "invalid_grant", std::string description = "");
  void ScriptAuthorize(AuthorizeScript script);
  // Registers a client and issues tokens for it, as a finished sign-in would.
  Grant IssueGrant(std::vector<std::string> scopes = {},
                   std::optional<std::chrono::seconds> ttl = std::nullopt);
  // --- static sites (GET /api/v1/apps/<id>/static-files.zip) ---
  void ScriptDownload(DownloadScript script);
  void ScriptPublish(PublishScript script);

  // Forgets every request, reply, fault and script; the state stays.
  void Reset();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::sandbox
