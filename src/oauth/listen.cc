// Kept apart from the receiver so that programs which never sign in, and
// tests that drive the handler directly, do not pull in the server.
#include "oauth/receiver.h"

namespace vesk::oauth {

Result<std::unique_ptr<Receiver>> Listen(std::string_view state, std::string_view issuer) {
  return Listen(state, issuer, [](net::Handler handler, net::ServerOptions options) {
    return net::Listen(std::move(handler), options);
  });
}

}  // namespace vesk::oauth
