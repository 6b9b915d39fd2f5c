// WebSocket connections over the same stack as every HTTP request (the
// TLS verification, the environment's proxies through a CONNECT tunnel,
// the handshake's time limit, cancellation by the context): the remote
// terminal's transport. Whole text and binary messages in both
// directions; no compression and no subprotocol. While a connection is
// open it sends a ping every so often, so that idle proxies keep it, and
// counts it lost when nothing at all comes back for too long.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "net/http.h"
#include "os/terminal.h"

namespace vesk::net {

enum class MessageKind { Text, Binary };

struct Message {
  MessageKind kind = MessageKind::Text;
  std::string data;
};

struct WebSocketRequest {
  std::string url;              // ws://host[:port]/path or wss://...
  std::vector<Header> headers;  // sent with the opening handshake
  // The handshake's limit, from connecting to the server's answer; unset:
  // the client's own limit per request. The context's end applies too.
  std::optional<std::chrono::milliseconds> handshakeTimeout;
  // Once open: a ping this often, and the connection lost when nothing
  // (a message, a pong, a ping) arrived for idleTimeout while a read was
  // waiting. Zero switches either off.
  std::chrono::milliseconds pingInterval = std::chrono::seconds(30);
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(75);
  // A longer message from the server fails the read.
  size_t maxMessage = size_t(4) << 20;
};

// The server answered the handshake with something other than a switch to
// WebSocket: its status, headers and at most the first MiB of its body.
struct handshakeRefusedError {
  Response answer;
  std::string Text() const;
};

// The server ended the session with a close message.
struct closedError {
  int code = 0;
  std::string reason;
  std::string Text() const;
};

// The connection broke off without a close message, or went silent.
inline const Error errConnectionLost = Error::New("the connection was lost");

// Input that a connection reads in its own event loop and sends on by
// itself (the console of a terminal session): what arrives goes out from
// the thread that noticed it, with no hand-over to another thread.
struct ForwardedInput {
  // Opens a handle of the input's own that the loop waits on until the
  // input has something; the connection closes it.
  std::function<Result<os::NativeHandle>()> open;
  // Takes what the input holds without waiting: the bytes, 0 at its end,
  // or os::errInputWouldBlock when there is nothing after all.
  std::function<Result<size_t>(std::span<char>)> read;
  // What one read delivered goes out as one binary message: prefix, then
  // the bytes (at most maxRead of them).
  std::string prefix;
  size_t maxRead = 32 * 1024;
  // Sent as a text message at the end of the input, unless empty.
  std::string atEnd;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next whole message. One reader at a time. A close message from
  // the server gives closedError; a connection that broke off or went
  // silent, errConnectionLost; one closed by Close, errConnectionClosed.
  virtual Result<Message> Read() = 0;
  // Sends one whole message. One writer at a time: callers serialise.
  virtual Status Write(MessageKind kind, std::string_view data) = 0;
  // Ends the network connection without a close message, so that a read or
  // write in progress fails at once. From any thread, any number of times.
  virtual void Close() = 0;
  // From now until the connection closes, reads `in` whenever it has
  // something and sends each read as a message, in order with the
  // messages of Write (one at a time; none interleave). The loop runs
  // while a Read waits, so input moves while the reader waits for
  // messages. A failed read or send ends the forwarding quietly. False
  // when this connection cannot (nothing is opened then): the caller
  // reads the input itself.
  virtual bool Forward(ForwardedInput in);
};

inline const Error errConnectionClosed = Error::New("the connection was closed");

// What opens WebSockets: the real HTTP client, over its own transport, or
// a test's fake.
class WebSocketDialer {
 public:
  virtual ~WebSocketDialer() = default;
  virtual Result<std::unique_ptr<WebSocket>> OpenWebSocket(const Context& ctx, const WebSocketRequest& req) = 0;
};

// Opens a WebSocket over the transport of http, when it is also a
// WebSocketDialer (NewClient's is); a client without a network of its own
// (a test's fake of HTTP alone) cannot.
Result<std::unique_ptr<WebSocket>> OpenWebSocket(HttpClient& http, const Context& ctx, const WebSocketRequest& req);

}  // namespace vesk::net
