// The loopback receiver of the sign-in redirect: a small HTTP server on
// 127.0.0.1 that answers the browser with a short page, checks that the
// redirect belongs to this login (state and issuer) and hands the code, or
// why there is none, to the waiting login through a queue of one.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/result.h"
#include "net/server.h"

namespace vesk::oauth {

class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();  // Close

  // "http://127.0.0.1:<port>/callback": registered, sent in the
  // authorization address and in the code exchange.
  const std::string& RedirectURI() const { return redirectURI_; }

  // The code of the first redirect with the right state, its failure
  // unchanged, or the context's error when ctx ends first.
  Result<std::string> Wait(const Context& ctx);

  // Stops listening at once and lets a request in progress finish for at
  // most a second. Idempotent.
  void Close();

  // The server's handler: the route "/callback" (any method), 404 elsewhere.
  // Runs on the server's thread; touches only fields fixed by Listen and the queue.
  net::Response handle(const net::ServerRequest& req);

  using ListenFunc =
      std::function<Result<std::unique_ptr<net::LoopbackServer>>(net::Handler, net::ServerOptions)>;
  friend Result<std::unique_ptr<Receiver>> Listen(std::string_view state, std::string_view issuer,
                                                  const ListenFunc& listen);

 private:
  struct callback {
    std::string code;
    std::optional<vesk::Error> err;
  };
  Receiver(std::string state, std::string issuer) : state_(std::move(state)), issuer_(std::move(issuer)) {}
  net::Response callbackPage(std::string_view query);

  std::string redirectURI_;
  std::unique_ptr<net::LoopbackServer> server_;
  Queue<callback> results_{1};
  const std::string state_;
  const std::string issuer_;
};

// Starts a receiver for one login: state from NewState, issuer from the metadata.
Result<std::unique_ptr<Receiver>> Listen(std::string_view state, std::string_view issuer);
// The same over another server (tests).
Result<std::unique_ptr<Receiver>> Listen(std::string_view state, std::string_view issuer,
                                         const Receiver::ListenFunc& listen);

}  // namespace vesk::oauth
