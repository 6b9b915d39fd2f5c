// The stored sign-in as a token source: hands out the access token of the
// credentials file and refreshes it under the credentials lock, so that
// many processes finding one token due refresh it only once.
#pragma once
#include <string>

#include "sdk/sdk.h"

namespace vesk::cli {

class App;

class storedTokens final : public sdk::TokenSource {
 public:
  explicit storedTokens(App& app) : app_(app) {}
  Result<std::string> Token(const Context& ctx) override;
  Result<std::string> Refresh(const Context& ctx, std::string_view stale) override;

 private:
  App& app_;
};

// "Vesk CLI on <host name>", at most 100 bytes; "Vesk CLI" without a name.
std::string clientName(std::string_view hostname);

}  // namespace vesk::cli
