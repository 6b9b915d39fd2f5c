// Inside the sandbox: the HTTP exchange as the platform logic sees it, the
// platform itself (catalog, state, tokens, tools, sign-in), and small
// encoding helpers. Nothing here knows the network library.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "sandbox.h"

namespace vesk::sandbox {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string HeaderOf(const Headers& headers, std::string_view name);
std::string PathOf(std::string_view target);
std::string QueryOf(std::string_view target);
// The platform's own encoders, written apart from vesk's base/codec.h on
// purpose: a fault there (a PKCE challenge, an escaped path, a site file's
// base64) must show as a disagreement with the platform, not pass both sides.
// Decodes application/x-www-form-urlencoded text (also a query string).
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text);
std::string FormGet(std::string_view text, std::string_view key);
std::string PercentDecode(std::string_view s, bool plusIsSpace);
std::string PercentEncode(std::string_view s);
std::string Sha256(std::string_view data);  // raw digest
std::string Hex(std::string_view bytes);
std::string Base64Url(std::string_view bytes);
std::string Base64(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);
std::string RandomToken(int bytes);
// A stable id of the UUID form for the same seed.
std::string UuidFor(std::string_view seed);
bool IsUUID(std::string_view s);
std::string ReasonPhrase(int status);
// A problem document (application/problem+json) body.
Json ProblemDoc(int status, std::string_view code, std::string_view detail);

struct HttpRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  std::string Header(std::string_view name) const { return HeaderOf(headers, name); }
};

// A body the server sends piece by piece instead of HttpResponse::body,
// so that it never holds a large one whole.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t Size() const = 0;
  // Fills up to cap bytes from offset; returns how many.
  virtual size_t Read(uint64_t offset, char* buf, size_t cap) = 0;
};

struct StreamedBody {
  std::shared_ptr<BodySource> source;
  int64_t cutAfter = -1;  // close the connection after this many bytes; -1: send it all
  std::chrono::milliseconds pause{0};  // between pieces
  size_t piece = 256 * 1024;
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
  std::optional<StreamedBody> stream;  // sent instead of body when set
  // Sent instead of body when set, as it is: a large answer kept for many
  // requests goes out without a copy, so that it costs a client the wire.
  std::shared_ptr<const std::string> shared;
  HttpResponse& Set(std::string name, std::string value);
  static HttpResponse JSON(int status, const Json& body,
                           std::string contentType = "application/json");
};

HttpResponse ProblemResponse(int status, std::string_view code, std::string_view detail,
                             std::string_view tool = "");

// Static sites: the files of every app per track and version, the zip
// download and its scripts. Used by the platform under its lock.
class StaticSites {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;  // path to bytes, in path order
  struct Version {
    int64_t number = 0;
    Files files;
    std::string status = "deployed";
    std::string message;
  };

  void Seed(const std::string& app, const std::string& track, Files files, int64_t number);
  // The newest version of a track (null when it has none), or one by number.
  const Version* Newest(const std::string& app, const std::string& track) const;
  const Version* Find(const std::string& app, const std::string& track, int64_t number) const;
  // A new version of the track, numbered after every version of the app;
  // its status comes from the publish scripts.
  const Version& Publish(const std::string& app, const std::string& track, Files files);
  // The zip answer of a version: Content-Disposition as scripted, the body streamed.
  HttpResponse Download(const std::string& appSlug, const Version& v) const;

  void ScriptDownload(DownloadScript s) { download_ = std::move(s); }
  void ScriptPublish(PublishScript s) { publish_.push_back(std::move(s)); }
  void ResetScripts();

 private:
  std::map<std::pair<std::string, std::string>, std::vector<Version>> versions_;
  std::map<std::string, int64_t> latest_;  // per app
  DownloadScript download_;
  std::vector<PublishScript> publish_;
};

// A stored (uncompressed) zip of the files.
std::string ZipOf(const StaticSites::Files& files);
// A valid zip of about `bytes` bytes made of 1 MiB entries, produced piece by piece.
std::shared_ptr<BodySource> GeneratedZip(uint64_t bytes);

// The platform: one instance per server, safe to call from every server thread.
class Platform {
 public:
  explicit Platform(const Options& options);
  ~Platform();

  // The server's own address, which is the OAuth issuer and the base of the
  // endpoints in the metadata.
  void SetAddress(std::string address);
  HttpResponse Handle(const HttpRequest& req);
  // The refusal of a terminal session's handshake (401, 403), or none.
  std::optional<HttpResponse> AuthorizeTerminal(const HttpRequest& req);

  void SetCatalog(std::string document);
  std::string Catalog() const;
  std::string ETag() const;

  void SetListRows(std::string tool, int rows);
  void AddRepository(std::string url, std::string path);
  void AddToken(std::string token, std::vector<std::string> scopes, std::string email);
  void SetTokenTTL(std::chrono::seconds ttl);
  void RefuseTokens(int times, std::string error, std::string description);
  void ScriptAuthorize(AuthorizeScript script);
  Grant IssueGrant(std::vector<std::string> scopes, std::optional<std::chrono::seconds> ttl);
  void ScriptDownload(DownloadScript script);
  void ScriptPublish(PublishScript script);
  void ResetScripts();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace vesk::sandbox
