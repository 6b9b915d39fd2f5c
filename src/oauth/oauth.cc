/*
 * Builds the sign-in requests, sends them through the caller's HttpClient and turns the answers
 * into records or errors. Discover yields the endpoints the other calls are given, and Register
 * the client id. The challenge from NewPKCE goes into AuthorizeURL, while its verifier is kept
 * back until Exchange. Exchange and Refresh share tokenRequest, and Revoke sends the same kind of
 * form but judges the answer by its status first. Answers that need reading go through readJSON,
 * whose Field tables point at local variables that are returned only after the checks pass.
 */
#include "oauth/oauth.h"

#include <cassert>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/codec.h"
#include "base/format.h"
#include "json/value.h"
#include "oauth/internal.h"

namespace vesk::oauth {
namespace {

// Sends req; a transport failure comes back unchanged, so the caller's
// classification (time limit, cancellation, written or not) still holds.
Result<net::Response> sendForm(const Context& ctx, net::HttpClient& http, std::string_view url, const Form& form) {
  net::Request req;
  req.method = "POST";
  req.url = std::string(url);
  req.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
  req.body = encodeForm(form);
  return http.Send(ctx, req);
}

// An error from here is either the transport's own, passed on by the macro, or one made by
// readJSON from the answer.
Status postForm(const Context& ctx, net::HttpClient& http, std::string_view url, const Form& form,
                std::span<const Field> fields) {
  VESK_ASSIGN_OR_RETURN(net::Response answer, sendForm(ctx, http, url, form));
  return readJSON(url, answer, fields);
}

// The fields point into t, so decoding fills it in place and a member the server leaves out keeps
// its default, such as 0 for ExpiresIn.
Result<Tokens> tokenRequest(const Context& ctx, net::HttpClient& http, std::string_view endpoint,
                            const Form& form) {
  Tokens t;
  const Field fields[] = {{"access_token", &t.AccessToken},
                          {"token_type", &t.TokenType},
                          {"expires_in", &t.ExpiresIn},
                          {"refresh_token", &t.RefreshToken},
                          {"scope", &t.Scope}};
  VESK_RETURN_IF_ERROR(postForm(ctx, http, endpoint, form, fields));
  // Decoding succeeds even when a member is absent, so this check is what lets callers rely on a
  // non-empty AccessToken.
  if (t.AccessToken.empty()) return vesk::Error::New("the token endpoint returned no access token");
  return t;
}

}  // namespace

// Picks the most telling text there is: code and description, then the code alone, then the
// status. A 502 with an HTML page has neither code nor description and reads "HTTP 502".
std::string Error::Text() const {
  if (!Description.empty()) return Format("{}: {}", Code, Description);
  if (!Code.empty()) return Code;
  return Format("HTTP {}", Status);
}

// Without padding, n bytes become 4n/3 characters, rounded up: 24 bytes give 32 and 32 bytes give
// 43.
Result<std::string> randomString(size_t n) {
  std::string bytes(n, '\0');
  // RAND_bytes reports success only with 1; on any other result the buffer must not be used as
  // random data.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1) {
    char reason[256];
    // Takes the oldest entry off the thread's OpenSSL error queue; the text is cut to fit reason
    // and always terminated.
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return vesk::Error::New(Format("reading random bytes: {}", reason));
  }
  return Base64Encode(bytes, Base64::RawURL);
}

// Hashes the verifier's characters as sent, not the random bytes they encode, because the server
// repeats the same computation on the text it gets from Exchange. The 32-byte digest encodes to 43
// characters.
std::string challengeOf(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 of a short buffer has no failure mode short of a broken library.
  int ok = EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  assert(ok == 1);
  (void)ok;
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size), Base64::RawURL);
}

Result<Metadata> Discover(const Context& ctx, net::HttpClient& http, std::string_view host) {
  net::Request req;
  req.url = Format("{}/.well-known/oauth-authorization-server", host);
  req.headers = {{"accept", "application/json"}};
  auto answer = http.Send(ctx, req);
  // Wrapping keeps the cause, so a caller can still recognise a time limit behind the added text.
  if (!answer) return vesk::Error::Wrap(Format("reaching {}: {}", host, answer.error()), answer.error());
  Metadata m;
  const Field fields[] = {{"issuer", &m.Issuer},
                          {"authorization_endpoint", &m.AuthorizationEndpoint},
                          {"token_endpoint", &m.TokenEndpoint},
                          {"registration_endpoint", &m.RegistrationEndpoint},
                          {"revocation_endpoint", &m.RevocationEndpoint},
                          {"code_challenge_methods_supported", &m.CodeChallengeMethods}};
  if (auto st = readJSON(req.url, *answer, fields); !st) {
    return vesk::Error::Wrap(Format("reading the sign-in settings of {}: {}", host, st.error()), st.error());
  }
  // The comparison is exact, so a trailing slash is enough to refuse. An answer without an issuer
  // leaves the field empty and ends here too.
  if (m.Issuer != host) {
    return vesk::Error::New(Format("{} says its issuer is {}; use --host {}", host, Quote(m.Issuer), m.Issuer));
  }
  // The revocation endpoint and the challenge methods are not checked, so a caller must expect
  // either to be empty.
  if (m.AuthorizationEndpoint.empty() || m.TokenEndpoint.empty() || m.RegistrationEndpoint.empty()) {
    return vesk::Error::New(Format("{} does not offer OAuth sign-in for clients", host));
  }
  return m;
}

// A transport failure is returned as it came, while a refused or unreadable answer gets the
// "registering the CLI" prefix.
Result<std::string> Register(const Context& ctx, net::HttpClient& http, std::string_view endpoint,
                             std::string_view clientName, std::string_view redirectURI) {
  net::Request req;
  req.method = "POST";
  req.url = std::string(endpoint);
  req.headers = {{"content-type", "application/json"}};
  // Only the name and the redirect: the server's defaults for a public client apply.
  req.body = json::Encode(json::ObjectBuilder()
                              .Add("client_name", clientName)
                              .Add("redirect_uris", json::Value::Array({json::Value::String(std::string(redirectURI))}))
                              .Build());
  VESK_ASSIGN_OR_RETURN(net::Response answer, http.Send(ctx, req));
  std::string clientID;
  const Field fields[] = {{"client_id", &clientID}};
  if (auto st = readJSON(req.url, answer, fields); !st) {
    return vesk::Error::Wrap(Format("registering the CLI: {}", st.error()), st.error());
  }
  if (clientID.empty()) return vesk::Error::New("registering the CLI: no client_id in the answer");
  return clientID;
}

Result<std::string> NewState() { return randomString(24); }

Result<PKCE> NewPKCE() {
  VESK_ASSIGN_OR_RETURN(std::string verifier, randomString(32));
  // The challenge is computed before the return statement moves the verifier away.
  std::string challenge = challengeOf(verifier);
  return PKCE{.Verifier = std::move(verifier), .Challenge = std::move(challenge)};
}

std::string AuthorizeURL(const Metadata& metadata, std::string_view clientID, std::string_view redirectURI,
                         std::string_view challenge, std::string_view state, std::string_view scope) {
  // The order written here does not matter, since the map sorts the keys. The issuer goes out as
  // "resource", the value Discover matched against the host.
  Form form{{"response_type", "code"},
            {"client_id", std::string(clientID)},
            {"redirect_uri", std::string(redirectURI)},
            {"code_challenge", std::string(challenge)},
            {"code_challenge_method", "S256"},
            {"state", std::string(state)},
            {"resource", metadata.Issuer}};
  // Without a scope the server offers every permission to choose from.
  if (!scope.empty()) form.emplace("scope", scope);
  const std::string& base = metadata.AuthorizationEndpoint;
  // The endpoint may carry a query of its own: "/authorize?tenant=a" is continued with "&", a
  // plain "/authorize" with "?".
  return base + (base.find('?') == std::string::npos ? "?" : "&") + encodeForm(form);
}

// redirectURI must be the one given to AuthorizeURL, and verifier the one whose challenge was sent
// there, or the server refuses the code.
Result<Tokens> Exchange(const Context& ctx, net::HttpClient& http, std::string_view tokenEndpoint,
                        std::string_view clientID, std::string_view code, std::string_view redirectURI,
                        std::string_view verifier) {
  return tokenRequest(ctx, http, tokenEndpoint,
                      {{"grant_type", "authorization_code"},
                       {"client_id", std::string(clientID)},
                       {"code", std::string(code)},
                       {"redirect_uri", std::string(redirectURI)},
                       {"code_verifier", std::string(verifier)}});
}

// When the answer holds no new refresh token, RefreshToken comes back empty; the one passed in is
// not copied into the result.
Result<Tokens> Refresh(const Context& ctx, net::HttpClient& http, std::string_view tokenEndpoint,
                       std::string_view clientID, std::string_view refreshToken) {
  return tokenRequest(ctx, http, tokenEndpoint,
                      {{"grant_type", "refresh_token"},
                       {"client_id", std::string(clientID)},
                       {"refresh_token", std::string(refreshToken)}});
}

Status Revoke(const Context& ctx, net::HttpClient& http, std::string_view endpoint, std::string_view clientID,
              std::string_view token, std::string_view tokenTypeHint) {
  VESK_ASSIGN_OR_RETURN(net::Response answer, sendForm(ctx, http, endpoint,
                                                       {{"client_id", std::string(clientID)},
                                                        {"token", std::string(token)},
                                                        {"token_type_hint", std::string(tokenTypeHint)}}));
  // The token is revoked whatever the body says: RFC 7009 (2.2) leaves it
  // to the server, and many send none.
  if (answer.status >= 200 && answer.status < 300) return Ok();
  // No fields are needed to report a failure: for a status of 400 or more readJSON fills its own
  // error record.
  return readJSON(endpoint, answer, {});
}

}  // namespace vesk::oauth
