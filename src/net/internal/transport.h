// Connections to a server, straight or through a proxy's tunnel, plain or
// over TLS, each with an event loop of its own that the caller's thread
// runs while it uses the connection. The HTTP client and the WebSocket
// client share them. This header brings in Asio: only this module's .cc
// files include it.
#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/format.h"
#include "net/http.h"
#include "net/internal/address.h"
#include "net/internal/proxy.h"
#include "net/websocket.h"

namespace vesk::net::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;

struct connection {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  beast::flat_buffer buffer;
  std::vector<char> piece;  // where a body arrives, piece by piece
  asio::steady_timer timer{ioc};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::string key;
  Clock::time_point idleSince;
  // Handlers left from an earlier request compare it and do nothing.
  uint64_t generation = 0;
  bool timedOut = false;
  bool cancelled = false;

  void abort() {
    error_code ignored;
    socket.close(ignored);
  }
  // Runs the loop until done() holds; the work guard keeps run_one waiting.
  template <class Pred>
  void runUntil(Pred done) {
    while (!done()) ioc.run_one();
  }
};

// Where the Context's callback, which may come from any thread, finds the
// connection in use; cleared before the request's objects go away.
struct canceller {
  std::mutex mu;
  connection* conn = nullptr;
  uint64_t generation = 0;

  void point(connection* c) {
    std::lock_guard lock(mu);
    conn = c;
    generation = c ? c->generation : 0;
  }
  void fire() {
    std::lock_guard lock(mu);
    if (conn == nullptr) return;
    asio::post(conn->ioc, [c = conn, g = generation] {
      if (c->generation != g) return;
      c->cancelled = true;
      c->abort();
    });
  }
};

// The text of a transport error, in lower case as error texts are.
std::string errText(const error_code& ec);

// One request on its way, across the connections it tries.
struct call {
  const Context& ctx;
  const Request& req;
  const target& to;
  const std::optional<proxy>& via;
  std::chrono::milliseconds limit;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<canceller> cancel;
  std::string prefix;  // `Post "https://host/path": `
  bool written = false;
  bool gotAnswer = false;  // any byte of an answer arrived
  bool gotHead = false;    // the answer's status and headers arrived
  bool redial = false;     // the TLS failure may pass with more certificates
  // Through a proxy, a tunnel even for plain http: a WebSocket needs the
  // connection to itself.
  bool tunnelAlways = false;

  Error failure(const connection* c, std::string_view what) const {
    if (ctx.Done() || (c != nullptr && c->cancelled)) {
      Error cause = ctx.Err();
      return Error::Of(transportError{prefix + cause.Text(), written, gotHead}, cause);
    }
    if (c != nullptr && c->timedOut) {
      return Error::Of(transportError{Format("{}no answer within {}: {}", prefix, durationText(limit),
                                             errDeadlineExceeded.Text()),
                                      written, gotHead},
                       errDeadlineExceeded);
    }
    return Error::Of(transportError{prefix + std::string(what), written, gotHead});
  }
  // A failure that no retry can mend (transportError::lasting).
  Error lastingFailure(const connection* c, std::string_view what) const {
    Error e = failure(c, what);
    const transportError* t = e.As<transportError>();
    if (t == nullptr || ctx.Done() || (c != nullptr && (c->cancelled || c->timedOut))) return e;
    transportError lasting = *t;
    lasting.lasting = true;
    return Error::Of(std::move(lasting));
  }

  void arm(connection& c) {
    c.generation++;
    c.timedOut = c.cancelled = false;
    c.ioc.restart();
    c.work.emplace(c.ioc.get_executor());
    if (deadline) armTimer(c);
    cancel->point(&c);
  }

  // A body handed over as it arrives is bounded by its silence, not by
  // its whole length: each piece gives the limit afresh.
  void heardFrom(connection& c) {
    if (!deadline || limit.count() <= 0) return;
    deadline = Clock::now() + limit;
    // Setting the expiry ends the wait under way (its handler sees the
    // abort and does nothing); the generation stays, which a cancellation
    // posted meanwhile still needs.
    armTimer(c);
  }

  void armTimer(connection& c) {
    c.timer.expires_at(*deadline);
    c.timer.async_wait([&c, g = c.generation](const error_code& ec) {
      if (ec || c.generation != g) return;
      c.timedOut = true;
      c.abort();
    });
  }

  void disarm(connection& c) {
    cancel->point(nullptr);
    c.generation++;  // a cancellation posted just now finds nothing to do
    c.timer.cancel();
    c.work.reset();
    c.ioc.restart();
    c.ioc.poll();
  }
};

class dialer {
 public:
  explicit dialer(getenvFunc getenv) : getenv_(std::move(getenv)) {}
  // A new connection for k: to k.to, or through k.via (a tunnel for
  // https), with TLS verified against k.to's name for https.
  Result<std::unique_ptr<connection>> Dial(call& k, const std::string& key);

 private:
  Result<std::unique_ptr<connection>> dialOnce(call& k, const std::string& key);
  Status lookup(call& k, connection& c, const std::string& host, const std::string& port,
                std::vector<tcp::endpoint>& out);
  Status tunnel(call& k, connection& c);
  Status handshake(call& k, connection& c);
  Result<ssl::context*> tlsContext();
  // Adds the system's bundle when it was left out; false if it is in.
  bool loadBundle();

  getenvFunc getenv_;
  std::mutex tlsMu_;
  std::unique_ptr<ssl::context> tls_;
  bool bundlePending_ = false;
};

// Opens a WebSocket through d with the client's settings (websocket.cc).
Result<std::unique_ptr<WebSocket>> openWebSocket(dialer& d, const ClientOptions& opts, const Context& ctx,
                                                 const WebSocketRequest& req);

}  // namespace vesk::net::internal
