// A small HTTP server on the IPv4 loopback address, for the sign-in
// redirect: the system picks the port, requests are handled one at a time
// on a background thread, and Close waits a bounded time for the one in
// progress.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "net/http.h"

namespace vesk::net {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<Header> headers;
  std::string body;
};

struct ServerOptions {
  // A client that does not finish sending its headers in this time is cut off.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
};

class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  virtual int Port() const = 0;
  // Stops accepting, lets the request in progress finish for at most
  // grace, then ends the background thread. Not from the handler; a
  // handler that never returns holds Close up, so handlers must not block.
  virtual void Close(std::chrono::milliseconds grace) = 0;
};

using Handler = std::function<Response(const ServerRequest&)>;

// Listens on 127.0.0.1 at a port the system picks; handler runs on the
// server's thread. A failure's text is "listen tcp 127.0.0.1:0: <reason>".
Result<std::unique_ptr<LoopbackServer>> Listen(Handler handler, ServerOptions options = {});

}  // namespace vesk::net
