// The decoders of what the platform answers outside the catalog: its
// problem documents, and the OAuth metadata, registration and token
// answers (under any status, so that OAuth error answers are read too).
// The first byte picks the status; the rest is the body. None crashes;
// each gives a value or an error with a message.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz.h"
#include "oauth/oauth.h"
#include "net/http.h"
#include "sdk/sdk.h"

namespace {

// Gives every request the one answer.
class oneAnswer : public vesk::net::HttpClient {
 public:
  explicit oneAnswer(vesk::net::Response r) : r_(std::move(r)) {}
  vesk::Result<vesk::net::Response> Send(const vesk::Context&, const vesk::net::Request&) override { return r_; }

 private:
  vesk::net::Response r_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  if (size == 0) return 0;
  static constexpr int kStatuses[] = {200, 201, 400, 401, 403, 404, 409, 422, 429, 500, 503, 302};
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body(fuzz::text(data + 1, size - 1));

  auto problem = sdk::DecodeProblem(body);
  if (problem.has_value()) {
    (void)problem->Text();
  } else {
    FUZZ_CHECK(!problem.error().Text().empty());
  }
  for (const char* type : {"application/problem+json", "application/json", "text/html"}) {
    net::Response answer{status, {{"Content-Type", type}}, body};
    sdk::Problem p = sdk::problemOf(answer, body, "https://vesk.cloud/api/v1/tools/x");
    FUZZ_CHECK(!p.Text().empty());
  }

  const Context ctx = Context::Background();
  auto answer = [&] {
    return std::make_unique<oneAnswer>(net::Response{status, {{"Content-Type", "application/json"}}, body});
  };
  auto message = [](const Error& e) { FUZZ_CHECK(!e.Text().empty()); };
  if (auto http = answer(); true) {
    auto meta = oauth::Discover(ctx, *http, "https://vesk.cloud");
    if (!meta.has_value()) message(meta.error());
  }
  if (auto http = answer(); true) {
    auto id = oauth::Register(ctx, *http, "https://vesk.cloud/oauth/register", "vesk", "http://127.0.0.1:1/callback");
    if (!id.has_value()) message(id.error());
  }
  if (auto http = answer(); true) {
    auto tokens = oauth::Exchange(ctx, *http, "https://vesk.cloud/oauth/token", "client", "code",
                                  "http://127.0.0.1:1/callback", "verifier");
    if (tokens.has_value()) {
      FUZZ_CHECK(!tokens->AccessToken.empty());
    } else {
      message(tokens.error());
    }
  }
  if (auto http = answer(); true) {
    auto tokens = oauth::Refresh(ctx, *http, "https://vesk.cloud/oauth/token", "client", "refresh");
    if (tokens.has_value()) {
      FUZZ_CHECK(!tokens->AccessToken.empty());
    } else {
      message(tokens.error());
    }
  }
  return 0;
}
