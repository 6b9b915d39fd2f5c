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

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
  HttpResponse& Set(std::string name, std::string value);
  static HttpResponse JSON(int status, const Json& body,
                           std::string contentType = "application/json");
};

HttpResponse ProblemResponse(int status, std::string_view code, std::string_view detail,
                             std::string_view tool = "");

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
  void AddToken(std::string token, std::vector<std::string> scopes, std::string email);
  void SetTokenTTL(std::chrono::seconds ttl);
  void RefuseTokens(int times, std::string error, std::string description);
  void ScriptAuthorize(AuthorizeScript script);
  Grant IssueGrant(std::vector<std::string> scopes, std::optional<std::chrono::seconds> ttl);
  void ResetScripts();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace vesk::sandbox
