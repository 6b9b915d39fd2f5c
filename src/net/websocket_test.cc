/*
 * Tests for WebSocket sessions, run over real loopback connections. wsServer runs a coroutine
 * server on a thread of its own; each test hands it a script for what happens after the handshake,
 * opens a client connection to its URL and checks what Read, Write, Close and Forward report.
 * Handshakes that must fail use testing::Origin instead, which replies with raw HTTP text. The
 * server thread and the test share only the recorded upgrade request, behind a mutex, and atomics.
 * The forwarding tests feed the connection's loop from a pipe and are left out on Windows.
 */
#include "net/websocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "net/testing/origin.h"

namespace vesk::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

// A WebSocket server for one connection at a time, whose behaviour after
// the handshake is a coroutine of the test's.
class wsServer {
 public:
  using Script = std::function<awaitable<void>(websocket::stream<tcp::socket>&)>;

  // Listens before the thread starts, so a client can connect as soon as the constructor returns.
  // Port 0 lets the system choose a free port, which URL() reads back. The thread starts in the
  // body, when every member already exists.
  explicit wsServer(Script script) : script_(std::move(script)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen();
    asio::co_spawn(ioc_, serve(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // Stopping the context abandons whatever the script still waits for, so a test need not sit out
  // a timer of several seconds. The join must come before the members go, because the thread uses
  // them.
  ~wsServer() {
    ioc_.stop();
    thread_.join();
  }

  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }
  // The handshake request's headers of the last connection.
  websocket::request_type Upgrade() {
    // Returns a copy under the lock, since the server thread replaces the request at the next
    // connection. It is stored before the handshake is answered, so it is there once OpenWebSocket
    // has succeeded.
    std::lock_guard lock(mu_);
    return upgrade_;
  }
  // Counted on the server's thread, and only while the script has a read under way: the control
  // callback runs from within reads.
  int Pings() const { return pings_; }

 private:
  // Connections are served one after another: the next accept waits until the script for the
  // current one has ended.
  awaitable<void> serve() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(use_awaitable);
      websocket::stream<tcp::socket> ws(std::move(s));
      beast::flat_buffer b;
      websocket::request_type req;
      // The request is read by hand rather than by the accept, so that its headers can be kept for
      // Upgrade(); async_accept below then takes the request already read.
      co_await beast::http::async_read(ws.next_layer(), b, req, use_awaitable);
      {
        std::lock_guard lock(mu_);
        upgrade_ = req;
      }
      ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping) pings_++;
      });
      co_await ws.async_accept(req, use_awaitable);
      // A read or write on a broken connection throws out of the script. Catching it here keeps
      // the loop going to the next accept.
      try {
        co_await script_(ws);
      } catch (const std::exception&) {
        // The client went away in the middle of the script.
      }
    }
  }

  Script script_;
  // Declared before acceptor_, which is built from it and must be destroyed first.
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
  // Guards upgrade_.
  std::mutex mu_;
  websocket::request_type upgrade_;
  std::atomic<int> pings_{0};
};

// The request most tests start from; its two headers are the ones the first test looks for on the
// server's side. Time limits stay at their defaults unless a test sets them.
WebSocketRequest request(std::string url) {
  WebSocketRequest r;
  r.url = std::move(url);
  r.headers = {{"authorization", "Bearer t0"}, {"user-agent", "vesk-cli/0.2.0 (linux/amd64)"}};
  return r;
}

std::unique_ptr<HttpClient> client() { return NewClient(ClientOptions{}); }

// Sends every message back as the kind it came in, until the client goes away and the read throws.
awaitable<void> echo(websocket::stream<tcp::socket>& ws) {
  beast::flat_buffer b;
  for (;;) {
    co_await ws.async_read(b, use_awaitable);
    ws.binary(ws.got_binary());
    co_await ws.async_write(b.data(), use_awaitable);
    // Without this the next read would append to the old message, and the echo would return both.
    b.consume(b.size());
  }
}

TEST(WebSocket, SendsTheHeadersAndKeepsMessagesWhole) {
  wsServer server(echo);
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  auto up = server.Upgrade();
  EXPECT_EQ(up["Authorization"], "Bearer t0");
  EXPECT_EQ(up["User-Agent"], "vesk-cli/0.2.0 (linux/amd64)");
  // No compression, no subprotocol.
  EXPECT_EQ(up.count("Sec-WebSocket-Extensions"), 0u);
  EXPECT_EQ(up.count("Sec-WebSocket-Protocol"), 0u);

  // 204800 bytes, far more than a small read delivers but below the default maxMessage of 4 MiB;
  // the first byte differs so that a shifted start would show.
  std::string big(200 * 1024, 'y');
  big[0] = '\x01';
  // The explicit length 3 keeps the leading zero byte; built from the literal alone, the string
  // would be empty.
  for (const Message& m : {Message{MessageKind::Text, R"({"type":"resize"})"},
                           Message{MessageKind::Binary, std::string("\0ab", 3)}, Message{MessageKind::Binary, big}}) {
    ASSERT_TRUE((*ws)->Write(m.kind, m.data).has_value());
    auto got = (*ws)->Read();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->kind, m.kind);
    EXPECT_EQ(got->data, m.data);
  }
}

TEST(WebSocket, ARefusedHandshakeHandsOverTheAnswer) {
  testing::Origin origin([](const testing::Seen&) {
    return testing::Reply{testing::Answer(403, R"({"status":403,"detail":"no"})",
                                          "Content-Type: application/problem+json\r\n")};
  });
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request("ws://127.0.0.1:" + std::to_string(origin.Port())));
  ASSERT_FALSE(ws.has_value());
  // The whole answer travels inside the error, so a caller can read the problem document, while
  // the error's text names only the status.
  const auto* refused = ws.error().As<handshakeRefusedError>();
  ASSERT_NE(refused, nullptr) << ws.error().Text();
  EXPECT_EQ(refused->answer.status, 403);
  EXPECT_EQ(refused->answer.Get("content-type"), "application/problem+json");
  EXPECT_EQ(refused->answer.body, R"({"status":403,"detail":"no"})");
  EXPECT_EQ(ws.error().Text(), "the server refused the WebSocket: HTTP 403 Forbidden");
}

// Sec-WebSocket-Accept for a key (RFC 6455, 4.2.2).
std::string acceptFor(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  // 20 digest bytes become 28 Base64 characters plus a terminating zero, so 64 is ample. The
  // returned length leaves out the zero.
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), size_t(n));
}

// The handshake's answer names what the client never offered.
TEST(WebSocket, AnExtensionOrSubprotocolNotOfferedFailsTheHandshake) {
  struct Case {
    std::string header, want;
  };
  for (const Case& c : {Case{"Sec-WebSocket-Extensions: permessage-deflate\r\n",
                             "the WebSocket handshake: the server chose the extension \"permessage-deflate\", which "
                             "vesk did not offer"},
                        Case{"Sec-WebSocket-Protocol: chat\r\n",
                             "the WebSocket handshake: the server chose the subprotocol \"chat\", which vesk did not "
                             "offer"}}) {
    SCOPED_TRACE(c.header);
    // The accept value is computed from the client's own key, so the handshake is correct but for
    // the one added header, and the failure can only come from that.
    testing::Origin origin([&](const testing::Seen& seen) {
      std::string key = seen.Get("sec-websocket-key");
      return testing::Reply{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " + acceptFor(key) + "\r\n" + c.header + "\r\n",
                            testing::Reply::hang};
    });
    auto http = client();
    auto ws = OpenWebSocket(*http, Context::Background(), request("ws://127.0.0.1:" + std::to_string(origin.Port())));
    ASSERT_FALSE(ws.has_value());
    EXPECT_EQ(ws.error().Text(), c.want);
  }
}

// The HTTP interface knows no WebSockets: a client that is not also a
// dialer says so instead of reaching the network.
TEST(WebSocket, AClientWithoutANetworkCannotOpenOne) {
  struct httpOnly final : HttpClient {
    Result<Response> Send(const Context&, const Request&) override { return Error::New("no HTTP here"); }
  } http;
  auto ws = OpenWebSocket(http, Context::Background(), request("wss://vesk.example/terminal"));
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error().Text(), "opening wss://vesk.example/terminal: this HTTP client has no network of its own");
}

// Each script ends the session its own way right after the handshake. A code is expected only
// where the error is a closedError; nullopt stands for a connection that went without a close
// message.
TEST(WebSocket, HowASessionEnds) {
  struct Case {
    std::string name;
    wsServer::Script script;
    std::string want;
    std::optional<int> code;
  };
  std::vector<Case> cases = {
      {"close with a status",
       [](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
         // 4001 has no name in Beast's enum, hence the cast. Code and reason must both reach the
         // error's text.
         co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(4001), "pod deleted"),
                                 use_awaitable);
       },
       "the server closed the connection with status 4001: pod deleted", 4001},
      {"normal close",
       [](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
         co_await ws.async_close(websocket::close_code::normal, use_awaitable);
       },
       "the server closed the connection with status 1000 (normal closure)", 1000},
      {"close without a status",
       [](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
         // A close frame with an empty payload, written straight to the socket: 0x88 is a final
         // frame of opcode 8, 0x00 its length. The client has to report 1005 by itself, as no code
         // was sent.
         static const unsigned char frame[] = {0x88, 0x00};
         co_await asio::async_write(ws.next_layer(), asio::buffer(frame), use_awaitable);
       },
       "the server closed the connection with status 1005 (no status)", 1005},
      {"dropped",
       [](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
         ws.next_layer().close();
         // Nothing is awaited here, so this is what makes the lambda a coroutine.
         co_return;
       },
       "the connection was lost", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    wsServer server(c.script);
    auto http = client();
    auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
    ASSERT_TRUE(ws.has_value()) << ws.error().Text();
    auto got = (*ws)->Read();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    const auto* closed = got.error().As<closedError>();
    EXPECT_EQ(closed ? std::optional<int>(closed->code) : std::nullopt, c.code);
  }
}

// A server that keeps the connection after its close message: the
// session's outcome is settled, and the client does not wait for the
// server to let go.
TEST(WebSocket, ACloseIsSettledWhileTheServerKeepsTheConnection) {
  // Declared before the server, whose thread writes to it through the reference.
  std::atomic<bool> letGo{false};
  wsServer server([&letGo](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
    // Payload length 2, then the code in network byte order: 0x03e8 is 1000.
    static const unsigned char frame[] = {0x88, 0x02, 0x03, 0xe8};  // close, 1000
    co_await asio::async_write(ws.next_layer(), asio::buffer(frame), use_awaitable);
    asio::steady_timer hold(ws.get_executor(), 8s);
    co_await hold.async_wait(use_awaitable);
    letGo = true;
  });
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  auto got = (*ws)->Read();
  // Checked straight after the read: had it waited for the connection to end, the 8 seconds would
  // have passed and the flag would be set.
  EXPECT_FALSE(letGo) << "the read waited for the server to let go";
  ASSERT_FALSE(got.has_value());
  const auto* closed = got.error().As<closedError>();
  ASSERT_NE(closed, nullptr) << got.error().Text();
  EXPECT_EQ(closed->code, 1000);
}

// The server answers pings only while it reads; it says something after a
// while longer than the silence the client allows.
awaitable<void> slowButAlive(websocket::stream<tcp::socket>& ws) {
  beast::flat_buffer b;
  // 600 ms is well beyond the 250 ms of silence the test allows, so only pongs can carry the
  // connection this far.
  asio::steady_timer later(ws.get_executor(), 600ms);
  // This read stays pending and is there only so that Beast handles incoming pings and answers
  // them. Its buffer lives in the coroutine's frame, so the script must not end early.
  ws.async_read(b, [](beast::error_code, size_t) {});
  co_await later.async_wait(use_awaitable);
  ws.text(true);
  co_await ws.async_write(asio::buffer(std::string_view("late")), use_awaitable);
  // Returning at once would destroy the stream, perhaps before the client has read the message.
  asio::steady_timer linger(ws.get_executor(), 2s);
  co_await linger.async_wait(use_awaitable);
}

// Silent: the connection stays, but nothing is read, so no pong comes back.
awaitable<void> mute(websocket::stream<tcp::socket>& ws) {
  asio::steady_timer t(ws.get_executor(), 10s);
  co_await t.async_wait(use_awaitable);
}

TEST(WebSocket, PingsKeepAQuietConnectionAndSilenceEndsAMuteOne) {
  for (bool alive : {true, false}) {
    SCOPED_TRACE(alive ? "alive" : "mute");
    wsServer server(alive ? wsServer::Script(slowButAlive) : wsServer::Script(mute));
    auto http = client();
    WebSocketRequest req = request(server.URL());
    // A ping every 40 ms makes about 15 before the message at 600 ms. Each pong restarts the 250
    // ms of allowed silence; the mute server sends none, so there the read fails.
    req.pingInterval = 40ms;
    req.idleTimeout = 250ms;
    auto ws = OpenWebSocket(*http, Context::Background(), req);
    ASSERT_TRUE(ws.has_value()) << ws.error().Text();
    auto got = (*ws)->Read();
    if (alive) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->data, "late");
      EXPECT_GT(server.Pings(), 0);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(errConnectionLost)) << got.error().Text();
    }
  }
}

TEST(WebSocket, CloseEndsAReadInProgressFromAnotherThread) {
  wsServer server(mute);
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  // The pause gives the read below time to be waiting when Close comes.
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    (*ws)->Close();
  });
  auto got = (*ws)->Read();
  // Joined before any ASSERT: a failed one returns from the test, and destroying a thread not yet
  // joined ends the process.
  closer.join();
  ASSERT_FALSE(got.has_value());
  // Closing from this side must be told apart from a lost connection, and a later write fails as
  // well.
  EXPECT_TRUE(got.error().Is(errConnectionClosed)) << got.error().Text();
  EXPECT_FALSE((*ws)->Write(MessageKind::Text, "{}").has_value());
}

TEST(WebSocket, TheHandshakeEndsWithTheContextOrItsLimit) {
  // Accepts the connection but sends nothing, so only a limit or a cancellation can end the
  // handshake.
  testing::Origin silent([](const testing::Seen&) { return testing::Reply{"", testing::Reply::hang}; });
  std::string url = "ws://127.0.0.1:" + std::to_string(silent.Port());
  auto http = client();
  WebSocketRequest req = request(url);
  req.handshakeTimeout = 100ms;
  auto timedOut = OpenWebSocket(*http, Context::Background(), req);
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_TRUE(timedOut.error().Is(errDeadlineExceeded)) << timedOut.error().Text();

  // This second request sets no handshakeTimeout, so the cancellation after 50 ms comes first and
  // must show as errCancelled, not as a deadline.
  Context ctx = Context::Background().WithCancel();
  std::thread interrupt([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto cancelled = OpenWebSocket(*http, ctx, request(url));
  interrupt.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Is(errCancelled)) << cancelled.error().Text();
}

// The loop waits on a descriptor here; on Windows it waits on a console
// handle, which a test cannot fill (docs/windows.md: what a console run
// confirms).
#ifndef _WIN32
// Input for the connection's loop: a pipe the test writes to.
struct pipeInput {
  // Read end, then write end. -1 marks one that is not open, so that the destructor does not close
  // it again after End().
  int fds[2] = {-1, -1};
  pipeInput() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~pipeInput() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Expects a single write to take everything, which holds for the small inputs used here.
  void Give(std::string_view bytes) { EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void End() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  // Wraps the pipe's read end as the connection wants it; a small maxRead forces long input to be
  // split.
  ForwardedInput forwarded(size_t maxRead = 32 * 1024) {
    ForwardedInput in;
    // The connection closes the handle it gets, so it is given a duplicate; the original stays for
    // read and the destructor.
    in.open = [fd = fds[0]]() -> Result<os::NativeHandle> { return os::NativeHandle(::dup(fd)); };
    in.read = [fd = fds[0]](std::span<char> buf) -> Result<size_t> {
      struct pollfd p = {fd, POLLIN, 0};
      // A zero timeout only asks. After End() poll reports the hang-up, so the read below runs and
      // returns 0, the end of the input.
      if (::poll(&p, 1, 0) == 0) return os::errInputWouldBlock;
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) return Error::New("read failed");
      return size_t(n);
    };
    // One zero byte, built by count because the literal "\0" would convert to an empty string.
    in.prefix = std::string(1, '\0');
    in.maxRead = maxRead;
    in.atEnd = R"({"type":"eof"})";
    return in;
  }
};

TEST(WebSocket, ForwardedInputGoesOutBetweenWholeMessagesAndEndsWithItsEnd) {
  wsServer server(echo);
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  pipeInput input;
  input.Give("typed early");  // before forwarding starts: still goes out
  ASSERT_TRUE((*ws)->Forward(input.forwarded()));
  auto first = (*ws)->Read();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->kind, MessageKind::Binary);
  // 12 is the zero prefix plus the 11 bytes typed.
  EXPECT_EQ(first->data, std::string("\0typed early", 12));

  // Input and another thread's writes at once: every message stays whole.
  std::string control(100 * 1024, 'c');
  // Writes from its own thread while this one reads: the echo server takes no new message until it
  // has sent the last one back, so about 2 MB written with nobody reading could stall both sides.
  std::thread writer([&] {
    for (int i = 0; i < 20; i++) ASSERT_TRUE((*ws)->Write(MessageKind::Text, control).has_value());
  });
  std::string typed;
  for (int i = 0; i < 20; i++) typed += "key" + std::to_string(i);
  input.Give(typed);
  std::string echoed;
  int controls = 0;
  // The typed bytes may come back in one message or several, anywhere among the control messages,
  // so the loop runs until both are complete.
  while (controls < 20 || echoed.size() < typed.size()) {
    auto m = (*ws)->Read();
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    if (m->kind == MessageKind::Text) {
      EXPECT_EQ(m->data, control);
      controls++;
      continue;
    }
    // The prefix and at least one byte: a message with no input in it would be wrong.
    ASSERT_GE(m->data.size(), 2u);
    EXPECT_EQ(m->data[0], '\0');
    echoed += m->data.substr(1);
  }
  writer.join();
  EXPECT_EQ(echoed, typed);

  // Closing the write end makes the next read return 0, upon which atEnd goes out as text and is
  // echoed.
  input.End();
  auto end = (*ws)->Read();
  ASSERT_TRUE(end.has_value()) << end.error().Text();
  EXPECT_EQ(end->kind, MessageKind::Text);
  EXPECT_EQ(end->data, R"({"type":"eof"})");
}

TEST(WebSocket, ForwardedInputGoesOutAReadAtATime) {
  wsServer server(echo);
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  pipeInput input;
  std::string pasted(2500, 'p');
  input.Give(pasted);
  // 2500 bytes at no more than 1000 a read need at least three messages, each at most 1001 bytes
  // with its prefix.
  ASSERT_TRUE((*ws)->Forward(input.forwarded(1000)));
  std::string echoed;
  while (echoed.size() < pasted.size()) {
    auto m = (*ws)->Read();
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_LE(m->data.size(), 1001u);
    echoed += m->data.substr(1);
  }
  EXPECT_EQ(echoed, pasted);
}

TEST(WebSocket, ForwardingThatCannotStartLeavesTheInputToTheCaller) {
  wsServer server(echo);
  auto http = client();
  auto ws = OpenWebSocket(*http, Context::Background(), request(server.URL()));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  pipeInput input;
  ForwardedInput in = input.forwarded();
  // With no handle to wait on, Forward returns false and the input remains the caller's to read.
  in.open = []() -> Result<os::NativeHandle> { return Error::New("no console"); };
  EXPECT_FALSE((*ws)->Forward(std::move(in)));
  // A read that fails ends the forwarding quietly; the connection goes on.
  ForwardedInput failing = input.forwarded();
  // Opening still works here, so Forward returns true and the failure comes only once the loop
  // reads.
  failing.read = [](std::span<char>) -> Result<size_t> { return Error::New("the console went away"); };
  ASSERT_TRUE((*ws)->Forward(std::move(failing)));
  // Makes the pipe readable, which is what leads the loop to call the failing read.
  input.Give("never read");
  ASSERT_TRUE((*ws)->Write(MessageKind::Text, "still here").has_value());
  auto m = (*ws)->Read();
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  // The first message back is the one written, so none of the input went out ahead of it and the
  // connection still works both ways.
  EXPECT_EQ(m->data, "still here");
}

#endif  // _WIN32

}  // namespace
}  // namespace vesk::net
