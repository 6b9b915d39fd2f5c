// Sign-in: the login command's browser flow, and the stored sign-in as the
// token source of the API client.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "sdk/sdk.h"

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

// The stored sign-in: hands out the access token of the credentials file
// and refreshes it under the credentials lock, so that many processes
// finding one token due refresh it only once. The file is read once; the
// token is kept for the rest of the run.
class storedTokens final : public sdk::TokenSource {
 public:
  explicit storedTokens(App& app) : app_(app) {}
  Result<std::string> Token(const Context& ctx) override;
  Result<std::string> Refresh(const Context& ctx, std::string_view stale) override;

 private:
  App& app_;
  std::optional<std::string> token_;
  std::chrono::system_clock::time_point expiresAt_;
  std::chrono::system_clock::duration margin_{};
};

// The login flow: discovery, registration, the browser, the loopback
// redirect, the exchange, and storing the sign-in.
class signIn {
 public:
  explicit signIn(App& app) : app_(app) {}
  Status login(const Context& ctx, bool noBrowser, const std::string& scope, std::chrono::nanoseconds timeout);

 private:
  App& app_;
};

// What whoami tells about the signed-in user.
struct whoamiRecord {
  std::string id;
  std::string email;
  std::string access;
  std::vector<std::string> scopes;
  std::optional<json::Value> orgs;
};
Result<whoamiRecord> decodeWhoami(std::string_view body);

// "Vesk CLI on <host name>", at most 100 bytes; "Vesk CLI" without a name.
std::string clientName(std::string_view hostname);

std::unique_ptr<cmdline::Command> loginCommand(App& app);

}  // namespace vesk::cli
