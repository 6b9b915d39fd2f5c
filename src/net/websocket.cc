// The WebSocket client: Beast's WebSocket stream on a connection of the
// shared transport. The opening handshake runs on the caller's thread,
// like an HTTP request. Once open, every read and write is an operation
// handed to the connection's event loop, and whichever waiting caller finds
// the loop free runs it (the others wait for it to run theirs): so the
// thread that waits for messages, nearly always there, does the work as
// they arrive, without a hop to a thread of the connection's own, and the
// stream is only ever touched by the one thread that runs the loop. Input
// handed to Forward is waited for in the same loop, so a key typed at the
// console is read and sent by the thread that was waiting for the echo.
#include "net/websocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <deque>
#include <stop_token>
#include <thread>
#include <type_traits>
#if defined(_WIN32)
#include <boost/asio/windows/object_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include "base/strings.h"
#include "net/internal/transport.h"

namespace vesk::net {

namespace {

constexpr size_t kRefusalBodyLimit = size_t(1) << 20;
// How long the server may keep the connection after its close message:
// the session's outcome is settled by then, and a server that never lets
// go must not hold the command for the whole silence limit.
constexpr auto kCloseTeardown = std::chrono::seconds(2);
// Room for a message of the usual size before the text has to grow.
constexpr size_t kMessageReserve = 64 * 1024;

std::string closeName(int code) {
  switch (code) {
    case 1000: return "normal closure";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1007: return "invalid data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1011: return "internal server error";
    case 1012: return "service restart";
    case 1013: return "try again later";
    case 1005: return "no status";
    default: return "";
  }
}

}  // namespace

std::string handshakeRefusedError::Text() const {
  namespace http = boost::beast::http;
  std::string reason(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(answer.status))));
  return Format("the server refused the WebSocket: HTTP {} {}", answer.status, reason);
}

std::string closedError::Text() const {
  std::string name = closeName(code);
  std::string text = Format("the server closed the connection with status {}", code);
  if (!name.empty()) text += " (" + name + ")";
  if (!reason.empty()) text += ": " + reason;
  return text;
}

bool WebSocket::Forward(ForwardedInput) { return false; }

Result<std::unique_ptr<WebSocket>> OpenWebSocket(HttpClient& http, const Context& ctx, const WebSocketRequest& req) {
  // Asked of the client, as Go asks an interface value for another: the
  // HTTP interface itself knows nothing of WebSockets.
  if (auto* dialer = dynamic_cast<WebSocketDialer*>(&http)) return dialer->OpenWebSocket(ctx, req);
  return Error::New(Format("opening {}: this HTTP client has no network of its own", req.url));
}

namespace internal {

namespace websocket = beast::websocket;

namespace {

bool brokenOff(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == asio::error::not_connected ||
         ec == ssl::error::stream_truncated || ec == beast::error::timeout;
}

// What a finished operation left for the waiting caller.
struct outcome {
  bool done = false;
  error_code ec;
  bool lost = false;    // the silence limit passed
  bool closed = false;  // Close was called
  websocket::close_reason reason;
  MessageKind kind = MessageKind::Text;
  std::string data;
};

Error failureOf(const outcome& o) {
  if (o.closed) return errConnectionClosed;
  if (o.lost || brokenOff(o.ec)) return errConnectionLost;
  if (o.ec == websocket::error::closed) {
    // A close message without a status is 1005 (RFC 6455, 7.1.5).
    int code = o.reason.code == websocket::close_code::none ? 1005 : static_cast<int>(o.reason.code);
    return Error::Of(closedError{code, std::string(o.reason.reason.c_str())});
  }
  return Error::New(errText(o.ec));
}

// What the loop waits on for forwarded input: a descriptor that polls
// readable, or a HANDLE that is signalled. Either closes the handle.
#if defined(_WIN32)
using inputWaiter = asio::windows::object_handle;
template <class Handler>
void waitReadable(inputWaiter& w, Handler&& h) {
  w.async_wait(std::forward<Handler>(h));
}
#else
using inputWaiter = asio::posix::stream_descriptor;
template <class Handler>
void waitReadable(inputWaiter& w, Handler&& h) {
  w.async_wait(inputWaiter::wait_read, std::forward<Handler>(h));
}
#endif

template <class native = inputWaiter::native_handle_type>
native nativeOf(os::NativeHandle h) {
  if constexpr (std::is_pointer_v<native>) {
    return reinterpret_cast<native>(h);
  } else {
    return static_cast<native>(h);
  }
}

// Forwarded input and the one message it is read into, which goes out
// before the next read.
struct forwarding {
  forwarding(ForwardedInput i, asio::io_context& ioc, os::NativeHandle h)
      : in(std::move(i)), waiter(ioc, nativeOf(h)), message(in.prefix.size() + in.maxRead, '\0') {
    std::copy(in.prefix.begin(), in.prefix.end(), message.begin());
  }
  ForwardedInput in;
  inputWaiter waiter;
  std::string message;
  bool ended = false;
  // The handle cannot be waited on (a regular file on POSIX): a read
  // never waits there either.
  bool alwaysReady = false;
};

template <class Next>
class wsConnection final : public WebSocket {
 public:
  wsConnection(std::unique_ptr<connection> c, const WebSocketRequest& req)
      : c_(std::move(c)),
        ws_(layer(*c_)),
        pingTimer_(c_->ioc),
        idleTimer_(c_->ioc),
        closeTimer_(c_->ioc),
        req_(req) {}

  // Nobody waits any more: what is left of the loop runs here.
  ~wsConnection() override {
    stopped_ = true;
    abort();
    work_.reset();
    c_->ioc.restart();
    c_->ioc.run();
  }

  Status Handshake(call& k, const std::string& host, const std::string& target) {
    ws_.set_option(websocket::stream_base::decorator([headers = req_.headers](websocket::request_type& r) {
      for (const Header& h : headers) r.set(h.name, h.value);
    }));
    websocket::response_type res;
    error_code ec;
    bool fin = false;
    ws_.async_handshake(res, host, target, [&](const error_code& e) {
      ec = e;
      fin = true;
    });
    c_->runUntil([&] { return fin; });
    if (ec && res.result_int() != 0 && res.result_int() != 101 && !c_->timedOut && !c_->cancelled) {
      Response answer;
      answer.status = res.result_int();
      for (const auto& f : res) answer.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
      answer.body = res.body().substr(0, kRefusalBodyLimit);
      return Error::Of(handshakeRefusedError{std::move(answer)});
    }
    if (ec) return k.failure(c_.get(), Format("the WebSocket handshake: {}", errText(ec)));
    // Nothing is offered, so nothing may be chosen (RFC 6455, 4.1): frames
    // of an extension vesk does not speak would be read as data.
    for (auto field : {boost::beast::http::field::sec_websocket_extensions,
                       boost::beast::http::field::sec_websocket_protocol}) {
      if (auto chosen = res.find(field); chosen != res.end()) {
        const bool extension = field == boost::beast::http::field::sec_websocket_extensions;
        return Error::New(Format("the WebSocket handshake: the server chose the {} {}, which vesk did not offer",
                                 extension ? "extension" : "subprotocol", Quote(std::string(chosen->value()))));
      }
    }
    return Ok();
  }

  // From here on the connection's loop runs on a thread of its own.
  void Start() {
    ws_.read_message_max(req_.maxMessage);
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      heard();
      if (kind == websocket::frame_type::close) closing();
    });
    work_.emplace(c_->ioc.get_executor());
    c_->ioc.restart();
    asio::post(c_->ioc, [this] {
      heard();
      schedulePing();
      scheduleIdle();
    });
  }

  Result<Message> Read() override {
    outcome o = run([this](outcome& out, std::function<void()> done) {
      reading_ = true;
      heard();  // the silence counts from the start of a read
      // The message goes straight into the text handed out: no copy.
      message_.clear();
      message_.reserve(kMessageReserve);
      incoming_.emplace(message_, req_.maxMessage);
      ws_.async_read(*incoming_, [this, &out, done = std::move(done)](const error_code& ec, size_t) {
        reading_ = false;
        heard();
        out.ec = ec;
        if (!ec) {
          out.kind = ws_.got_binary() ? MessageKind::Binary : MessageKind::Text;
          out.data = std::move(message_);
        }
        incoming_.reset();
        finish(out);
        done();
      });
    });
    if (o.ec) return failureOf(o);
    return Message{o.kind, std::move(o.data)};
  }

  Status Write(MessageKind kind, std::string_view data) override {
    outcome o = run([this, kind, data](outcome& out, std::function<void()> done) {
      send(kind, asio::buffer(data.data(), data.size()), [this, &out, done = std::move(done)](const error_code& ec) {
        out.ec = ec;
        finish(out);
        done();
      });
    });
    if (o.ec) return failureOf(o);
    return Ok();
  }

  void Close() override {
    asio::post(c_->ioc, [this] {
      closed_ = true;
      abort();
    });
  }

  bool Forward(ForwardedInput in) override {
    if (!in.open || !in.read || in.maxRead == 0) return false;
    auto handle = in.open();
    if (!handle) return false;
    // Registered with the loop here, handed to it by the post, touched
    // only by the loop's thread from then on.
    auto f = std::make_unique<forwarding>(std::move(in), c_->ioc, *handle);
    asio::post(c_->ioc, [this, f = std::move(f)]() mutable {
      if (fwd_ || closed_ || stopped_) return;  // f closes its handle
      fwd_ = std::move(f);
      pumpInput();
    });
    return true;
  }

 private:
  static Next& layer(connection& c) {
    if constexpr (std::is_same_v<Next, tcp::socket&>) {
      return c.socket;
    } else {
      return *c.tls;
    }
  }

  // Hands op to the loop and waits until it calls done, running the loop
  // while no other caller does.
  template <class Op>
  outcome run(Op op) {
    outcome out;
    std::atomic<bool> finished{false};
    auto done = [this, &finished] {
      {
        std::lock_guard lock(mu_);
        finished = true;
      }
      cv_.notify_all();
    };
    asio::post(c_->ioc, [this, &out, done, op = std::move(op)]() mutable {
      if (closed_ || stopped_) {
        out.closed = closed_;
        out.ec = asio::error::not_connected;
        done();
        return;
      }
      op(out, done);
    });
    std::unique_lock lock(mu_);
    while (!finished) {
      if (looping_) {
        cv_.wait(lock);
        continue;
      }
      looping_ = true;
      lock.unlock();
      while (!finished) c_->ioc.run_one();
      lock.lock();
      looping_ = false;
      // Another caller may be waiting for the loop.
      cv_.notify_all();
    }
    return out;
  }

  // On the loop's thread: how the connection stood when the operation ended.
  void finish(outcome& out) {
    out.lost = lost_;
    out.closed = closed_;
    // A close message that came in counts even when tearing the connection
    // down afterwards failed (a TLS peer that leaves without close_notify).
    if (out.ec && closeSeen_) out.ec = websocket::error::closed;
    if (out.ec == websocket::error::closed) out.reason = ws_.reason();
  }

  void heard() { lastHeard_ = Clock::now(); }

  // The server's close message came: what is left is the teardown, which
  // ends when the server lets go of the connection, or after a moment.
  void closing() {
    closeSeen_ = true;
    closeTimer_.expires_after(kCloseTeardown);
    closeTimer_.async_wait([this](const error_code& ec) {
      if (ec || stopped_) return;
      error_code ignored;
      c_->socket.close(ignored);
    });
  }

  void abort() {
    error_code ignored;
    pingTimer_.cancel();
    idleTimer_.cancel();
    closeTimer_.cancel();
    c_->socket.close(ignored);
    if (fwd_) {
      fwd_->ended = true;
      fwd_->waiter.close(ignored);
    }
  }

  // On the loop's thread: messages go out one at a time, in the order
  // they were handed over, whichever thread or handler handed them.
  void send(MessageKind kind, asio::const_buffer data, std::function<void(const error_code&)> done) {
    outgoing_.push_back(pending{kind, data, std::move(done)});
    if (!sending_) sendNext();
  }

  void sendNext() {
    if (outgoing_.empty()) {
      sending_ = false;
      return;
    }
    sending_ = true;
    pending p = std::move(outgoing_.front());
    outgoing_.pop_front();
    ws_.binary(p.kind == MessageKind::Binary);
    ws_.async_write(p.data, [this, done = std::move(p.done)](const error_code& ec, size_t) {
      done(ec);
      sendNext();
    });
  }

  // Reads the forwarded input while it has something, a message per read,
  // the next read once that message is out; then waits for more.
  void pumpInput() {
    forwarding& f = *fwd_;
    if (f.ended || closed_ || stopped_) return;
    const size_t head = f.in.prefix.size();
    auto n = f.in.read(std::span<char>(f.message.data() + head, f.in.maxRead));
    if (!n) {
      if (n.error().Is(os::errInputWouldBlock) && !f.alwaysReady) return waitInput();
      return endInput();
    }
    if (*n == 0) {
      // The process may still be writing; a failed end changes nothing here.
      if (!f.in.atEnd.empty()) send(MessageKind::Text, asio::buffer(f.in.atEnd), [](const error_code&) {});
      return endInput();
    }
    send(MessageKind::Binary, asio::buffer(f.message.data(), head + *n), [this](const error_code& ec) {
      if (ec) return endInput();
      pumpInput();
    });
  }

  void waitInput() {
    waitReadable(fwd_->waiter, [this](const error_code& ec) {
      if (ec == asio::error::operation_not_supported) fwd_->alwaysReady = true;
      if (ec && !fwd_->alwaysReady) return endInput();
      pumpInput();
    });
  }

  // The forwarding stays until the connection goes: a message of it may
  // still be on its way.
  void endInput() {
    error_code ignored;
    fwd_->ended = true;
    fwd_->waiter.close(ignored);
  }

  void schedulePing() {
    if (req_.pingInterval.count() <= 0 || stopped_) return;
    pingTimer_.expires_after(req_.pingInterval);
    pingTimer_.async_wait([this](const error_code& ec) {
      if (ec || stopped_ || closed_) return;
      if (!pinging_) {
        pinging_ = true;
        ws_.async_ping({}, [this](const error_code&) { pinging_ = false; });
      }
      schedulePing();
    });
  }

  void scheduleIdle() {
    if (req_.idleTimeout.count() <= 0 || stopped_) return;
    idleTimer_.expires_at(lastHeard_ + req_.idleTimeout);
    idleTimer_.async_wait([this](const error_code& ec) {
      if (ec || stopped_ || closed_) return;
      if (!reading_) heard();  // nobody is listening: silence means nothing
      if (Clock::now() - lastHeard_ >= req_.idleTimeout) {
        lost_ = true;
        abort();
        return;
      }
      scheduleIdle();
    });
  }

  std::unique_ptr<connection> c_;
  websocket::stream<Next> ws_;
  asio::steady_timer pingTimer_;
  asio::steady_timer idleTimer_;
  asio::steady_timer closeTimer_;
  WebSocketRequest req_;
  std::string message_;
  std::optional<asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> incoming_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  struct pending {
    MessageKind kind;
    asio::const_buffer data;
    std::function<void(const error_code&)> done;
  };
  std::deque<pending> outgoing_;  // loop's thread only
  bool sending_ = false;          // loop's thread only
  std::unique_ptr<forwarding> fwd_;  // loop's thread only
  std::mutex mu_;
  std::condition_variable cv_;
  bool looping_ = false;  // a caller runs the loop; under mu_
  // Touched only by the thread that runs the loop.
  Clock::time_point lastHeard_;
  bool reading_ = false;
  bool pinging_ = false;
  bool lost_ = false;
  bool closeSeen_ = false;  // the server's close message came
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace

Result<std::unique_ptr<WebSocket>> openWebSocket(dialer& d, const ClientOptions& opts, const Context& ctx,
                                                 const WebSocketRequest& req) {
  auto start = Clock::now();
  std::string url;
  if (HasPrefix(req.url, "wss://")) {
    url = "https://" + req.url.substr(6);
  } else if (HasPrefix(req.url, "ws://")) {
    url = "http://" + req.url.substr(5);
  } else {
    return Error::New(Format("{} is not a WebSocket address", Quote(req.url)));
  }
  for (const Header& h : req.headers) {
    if (h.name.empty() || h.name.find_first_of(" :\r\n\t") != std::string::npos ||
        h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error::New(Format("invalid header {}", Quote(h.name)));
    }
  }
  auto to = parseTarget(url);
  if (!to) return to.error();
  auto via = proxyFor(opts.getenv, *to, opts.proxyLoopback);
  if (!via) return via.error();
  std::chrono::milliseconds limit = req.handshakeTimeout.value_or(opts.timeout);
  Request none;
  call k{ctx, none, *to, *via, limit, std::nullopt, std::make_shared<canceller>(), ""};
  k.tunnelAlways = true;
  if (limit.count() > 0) k.deadline = Clock::now() + limit;
  auto sub = ctx.OnDone([c = k.cancel] { c->fire(); });
  if (ctx.Done()) return k.failure(nullptr, "");
  std::string key = "ws|" + to->scheme + "://" + to->hostPort();

  auto opened = [&]() -> Result<std::unique_ptr<WebSocket>> {
    VESK_ASSIGN_OR_RETURN(std::unique_ptr<connection> c, d.Dial(k, key));
    connection& conn = *c;
    auto finish = [&](auto s) -> Result<std::unique_ptr<WebSocket>> {
      k.arm(conn);
      Status shook = s->Handshake(k, to->authority(), to->resource);
      k.disarm(conn);
      if (!shook) return shook.error();
      s->Start();
      return std::unique_ptr<WebSocket>(std::move(s));
    };
    if (conn.tls) return finish(std::make_unique<wsConnection<ssl::stream<tcp::socket&>&>>(std::move(c), req));
    return finish(std::make_unique<wsConnection<tcp::socket&>>(std::move(c), req));
  }();

  if (opts.trace != nullptr) {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::string line = Format("[ws] GET {}", redactURL(req.url));
    if (*via) line += " via proxy " + (*via)->hostPort();
    if (opened.has_value()) {
      line += Format(" -> 101 ({} ms)\n", ms);
    } else if (const auto* refused = opened.error().As<handshakeRefusedError>()) {
      line += Format(" -> {} ({} ms)\n", refused->answer.status, ms);
    } else {
      line += Format(" -> error: {} ({} ms)\n", opened.error().Text(), ms);
    }
    *opts.trace << line << std::flush;
  }
  return opened;
}

}  // namespace internal

}  // namespace vesk::net
