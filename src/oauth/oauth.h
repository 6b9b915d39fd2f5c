// The client side of the platform's browser sign-in: OAuth 2 authorization
// code grant with PKCE (S256), server metadata discovery, dynamic client
// registration, the token requests and revocation. The functions hold no
// state; login strings them together, the stored sign-in refreshes through
// them and logout revokes through them. The loopback receiver of the
// redirect is in oauth/receiver.h.
//
// No error text ever carries a token, a code or a verifier.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "net/http.h"

namespace vesk::oauth {

// The authorization server's metadata document.
struct Metadata {
  std::string Issuer;                 // equals the platform host; also sent as "resource"
  std::string AuthorizationEndpoint;  // required
  std::string TokenEndpoint;          // required
  std::string RegistrationEndpoint;   // required
  std::string RevocationEndpoint;     // empty when the server offers none
  std::vector<std::string> CodeChallengeMethods;
};

// The token endpoint's answer.
struct Tokens {
  std::string AccessToken;  // never empty in a successful answer
  std::string TokenType;
  int64_t ExpiresIn = 0;  // seconds; 0 when the server left it out
  std::string RefreshToken;
  std::string Scope;
};

// An OAuth error, from an HTTP answer (Status set) or from the redirect
// (Status 0). Use with vesk::Error::Of and find it with err.As<oauth::Error>().
struct Error {
  int Status = 0;
  std::string Code;  // "invalid_grant", "access_denied", ...
  std::string Description;
  std::string Text() const;
};

struct PKCE {
  std::string Verifier;   // 43 characters of the URL-safe base64 alphabet
  std::string Challenge;  // base64url(SHA-256(Verifier)), 43 characters
};

// GET host/.well-known/oauth-authorization-server; host is a normalised
// platform address, which the issuer must equal byte for byte.
Result<Metadata> Discover(const Context& ctx, net::HttpClient& http, std::string_view host);

// Registers a public client for one redirect URI; returns the client id.
Result<std::string> Register(const Context& ctx, net::HttpClient& http, std::string_view endpoint,
                             std::string_view clientName, std::string_view redirectURI);

// 24 random bytes as 32 URL-safe base64 characters.
Result<std::string> NewState();
Result<PKCE> NewPKCE();

// The browser address; an empty scope leaves the scope parameter out.
std::string AuthorizeURL(const Metadata& metadata, std::string_view clientID, std::string_view redirectURI,
                         std::string_view challenge, std::string_view state, std::string_view scope);

Result<Tokens> Exchange(const Context& ctx, net::HttpClient& http, std::string_view tokenEndpoint,
                        std::string_view clientID, std::string_view code, std::string_view redirectURI,
                        std::string_view verifier);

Result<Tokens> Refresh(const Context& ctx, net::HttpClient& http, std::string_view tokenEndpoint,
                       std::string_view clientID, std::string_view refreshToken);

Status Revoke(const Context& ctx, net::HttpClient& http, std::string_view endpoint, std::string_view clientID,
              std::string_view token, std::string_view tokenTypeHint);

}  // namespace vesk::oauth
