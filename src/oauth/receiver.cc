/*
 * Catches the browser's redirect on a loopback port and passes its outcome to the login that waits
 * for it. Listen starts the server, whose handler runs handle; for the callback path this calls
 * callbackPage, which checks the query, pushes a result into results_ and answers with a page.
 * Wait takes that result out on the login's side. The redirect address contains the server's port,
 * so it exists only once Listen has succeeded. Closing the receiver, or destroying it, stops the
 * server.
 */
#include "oauth/receiver.h"

#include <openssl/crypto.h>

#include "base/format.h"
#include "oauth/internal.h"
#include "oauth/oauth.h"

namespace vesk::oauth {
namespace {

constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kCloseGrace = std::chrono::seconds(1);

constexpr std::string_view kForeignLink =
    "This sign-in link does not belong to the running vesk login. Start it again.";
constexpr std::string_view kSignedIn = "Signed in to Vesk. You can close this tab and go back to the terminal.";

// Puts text into the HTML as it is, so callers must escape whatever came from outside. The
// no-referrer header keeps the callback address, whose query holds the code, out of later
// requests.
net::Response page(int status, std::string_view text) {
  return net::Response{
      .status = status,
      .headers = {{"content-type", "text/html; charset=utf-8"},
                  {"cache-control", "no-store"},
                  {"referrer-policy", "no-referrer"}},
      .body = Format("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Vesk CLI</title>"
                     "</head><body><p>{}</p></body></html>",
                     text),
  };
}

// Compares in constant time, so the answer's timing tells a guesser nothing
// about how much of the state was right.
bool sameState(std::string_view got, std::string_view want) {
  // CRYPTO_memcmp reads want.size() bytes from both sides, so the sizes must be compared first.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

// A missing key reads as "", so the callers treat absent and empty parameters alike.
std::string first(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

Result<std::unique_ptr<Receiver>> Listen(std::string_view state, std::string_view issuer,
                                         const Receiver::ListenFunc& listen) {
  // state must not be empty: a callback without one yields "", which would then match.
  std::unique_ptr<Receiver> r(new Receiver(std::string(state), std::string(issuer)));
  // The handler keeps this plain pointer. It stays valid when the unique_ptr is handed on, and the
  // destructor closes the server before the members go.
  Receiver* self = r.get();
  auto server = listen([self](const net::ServerRequest& req) { return self->handle(req); },
                       net::ServerOptions{.headerTimeout = kHeaderTimeout});
  if (!server) {
    return vesk::Error::Wrap(Format("listening for the sign-in callback: {}", server.error()), server.error());
  }
  r->server_ = std::move(*server);
  // The numeric address, never "localhost", which may resolve elsewhere.
  r->redirectURI_ = Format("http://127.0.0.1:{}/callback", r->server_->Port());
  return r;
}

Receiver::~Receiver() { Close(); }

void Receiver::Close() {
  // Lets Close be called more than once, as happens when the destructor follows an explicit call.
  if (server_ == nullptr) return;
  server_->Close(kCloseGrace);
  server_.reset();
}

Result<std::string> Receiver::Wait(const Context& ctx) {
  VESK_ASSIGN_OR_RETURN(callback got, results_.Pop(ctx));
  if (got.err) return *got.err;
  return std::move(got.code);
}

net::Response Receiver::handle(const net::ServerRequest& req) {
  std::string_view target = req.target;
  size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  // Other requests, such as a browser asking for an icon, get a 404 and leave the login waiting.
  if (path != "/callback") {
    return net::Response{.status = 404,
                         .headers = {{"content-type", "text/plain; charset=utf-8"},
                                     {"x-content-type-options", "nosniff"}},
                         .body = "404 page not found\n"};
  }
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  // Drop a fragment, should a client send one.
  query = query.substr(0, query.find('#'));
  return callbackPage(query);
}

net::Response Receiver::callbackPage(std::string_view query) {
  auto values = parseQuery(query);
  // Returns before anything is pushed, so a stray or forged callback cannot end the login, which
  // goes on waiting for the real one.
  if (!sameState(first(values, "state"), state_)) return page(400, kForeignLink);

  callback outcome;
  std::string iss = first(values, "iss");
  std::string code = first(values, "code");
  // Comes before error and code, so a code that names another issuer never reaches Wait. A
  // redirect without iss is accepted.
  if (!iss.empty() && iss != issuer_) {
    outcome.err = vesk::Error::New(Format("the sign-in came back from {} instead of {}", Quote(iss), Quote(issuer_)));
  } else if (std::string failure = first(values, "error"); !failure.empty()) {
    outcome.err = vesk::Error::Of(oauth::Error{.Status = 0, .Code = failure, .Description = first(values, "error_description")});
  } else if (!code.empty()) {
    outcome.code = std::move(code);
  } else {
    outcome.err = vesk::Error::New("the sign-in came back without a code");
  }

  // Built before the push below moves outcome away. The error text can contain parts of the query,
  // hence the escaping.
  net::Response answer = outcome.err ? page(400, htmlEscape("Signing in failed: " + outcome.err->Text() +
                                                             ". You can close this tab."))
                                     : page(200, kSignedIn);
  // A login that already has its outcome, or stopped waiting, keeps it;
  // this one is dropped rather than blocking the server.
  (void)results_.TryPush(std::move(outcome));
  return answer;
}

}  // namespace vesk::oauth
