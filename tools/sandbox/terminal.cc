// The scripted remote process of the terminal endpoints. Each session has
// a thread of its own with blocking WebSocket calls: a script either
// answers its input or writes, never both at once, so one thread is enough,
// and a blocking read is where the pongs to the client's pings are sent.
#include "terminal.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "internal.h"

namespace vesk::sandbox {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Also the chunk size of byteStream. As a multiple of 64, it lets repeated chunks join into an
// unbroken run of 64-byte lines.
constexpr size_t kBulkMessage = 32 * 1024;

// What bulk sends: lines of 63 x's.
std::string bulkText(size_t size) {
  std::string text(size, 'x');
  // The newline comes first in each 64 bytes: a size of 130 puts one at 0, 64 and 128, and the
  // text ends in a lone x.
  for (size_t i = 0; i < text.size(); i += 64) text[i] = '\n';
  return text;
}

// A session's connection, taken out of the server's event loop: left
// there, every message that arrives would also wake the server's threads
// (the descriptor stays in their poll set), which doubles the echo's
// round trip. Plain blocking calls from here on, with no readiness poll
// before each read.
struct ownSocket {
  // Never run, since no asynchronous call is made on it. The socket needs it alive, so it is
  // declared first and destroyed last.
  asio::io_context ioc{1};
  tcp::socket socket;

  explicit ownSocket(tcp::socket from) : socket(adopt(ioc, std::move(from))) {}

  // The protocol is read before release, because afterwards the old socket no longer has the
  // descriptor to ask. On an early error the result is a closed socket, and the later calls on it
  // fail through their error codes.
  static tcp::socket adopt(asio::io_context& ioc, tcp::socket from) {
    error_code ec;
    const auto protocol = from.local_endpoint(ec).protocol();
    tcp::socket s(ioc);
    if (ec) return s;
    const auto fd = from.release(ec);
    if (ec) return s;
    s.assign(protocol, fd, ec);
    s.non_blocking(false, ec);
    return s;
  }
};


class session final : public TerminalSession {
 public:
  // The stream takes the socket out of own_, which from then on only keeps the io_context alive.
  session(tcp::socket socket, http::request<http::string_body> req, TerminalFault fault,
          std::function<void(std::string_view)> record)
      : own_(std::move(socket)), ws_(std::move(own_.socket)), req_(std::move(req)), fault_(fault),
        record_(std::move(record)) {}

  ~session() override { Abort(); }

  // The thread starts only once the whole object is built. done_ is set after run() returns, so
  // joining a session that is Done() hardly waits.
  void Start() {
    thread_ = std::thread([this] {
      run();
      done_ = true;
    });
  }

  void Abort() override {
    // Only the first call shuts the connection down; the descriptor stays open, so the thread's
    // pending read or write fails instead of touching a reused one.
    if (!aborted_.exchange(true)) {
      // Ends a blocking call of the session's thread at once.
      (void)::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
  }

  bool Done() const override { return done_; }

 private:
  // The order on the wire is handshake, the client's request, "pending", "started", then whatever
  // the first command word selects. Returning from here ends the session's thread.
  void run() {
    error_code ec;
    // The decorator changes the handshake's response, so it has to be set before accept.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "vesk-sandbox"); }));
    // The upgrade request was already read as HTTP, so it is passed in rather than read from the
    // socket.
    ws_.accept(req_, ec);
    if (ec) return;
    // Each write goes out as a single frame, however large the message.
    ws_.auto_fragment(false);
    // A client message over 1 MiB makes the read fail, which ends the session.
    ws_.read_message_max(size_t(1) << 20);
    beast::flat_buffer b;
    ws_.read(b, ec);
    if (ec) return;
    if (!ws_.got_text()) return fail("the first message must be the request, as JSON text");
    std::string text = beast::buffers_to_string(b.data());
    // Recorded before any check, so that refused requests are recorded too.
    record_(text);
    std::optional<Json> request = Json::Parse(text);
    if (!request || !request->IsObject()) return fail("the request is not a JSON object");
    bool shell = PathOf(std::string(req_.target())) == "/api/v1/shell";
    // Str gives empty for a member that is not a string, so a numeric track_id is refused just
    // like an absent one.
    for (std::string_view need : {std::string_view("track_id"), std::string_view(shell ? "service_id" : "image")}) {
      if (request->Str(need).empty()) return fail(Format("the request has no {}", need));
    }
    tty_ = request->Find("tty") != nullptr && request->Find("tty")->AsBool();
    std::vector<std::string> words;
    if (const Json* c = request->Find("command"); c != nullptr && c->IsArray()) {
      // A number keeps its literal, so ["exit", 3] acts like ["exit", "3"].
      for (const Json& w : c->Items()) words.push_back(w.Text());
    }
    std::string pod = request->Str("pod");
    if (pod.empty()) pod = shell ? "web-" + request->Str("service_id").substr(0, 5) : "run-" + RandomToken(3);
    std::string container = request->Str("container");
    if (container.empty()) container = shell ? "app" : "run";
    std::string image = shell ? "sandbox/app:latest" : request->Str("image");
    sendJSON(Json::Object({{"type", "pending"}, {"pod", pod}, {"container", container}, {"image", image}}));
    std::string script = words.empty() ? "sh" : words[0];
    // Tested before "started" is sent: the client sees only "pending", and the Mute and Cut faults
    // do not reach a held session.
    if (script == "hold") return answer(mode::hold);
    sendJSON(Json::Object({{"type", "started"}}));
    if (fault_ == TerminalFault::Mute) return mute();
    if (fault_ == TerminalFault::Cut) return cut();
    auto rest = [&] {
      std::vector<std::string> r(words.size() > 1 ? words.begin() + 1 : words.end(), words.end());
      return Join(r, " ");
    };
    if (script == "sh" || script == "bash") return answer(mode::shell);
    if (script == "cat") return answer(mode::cat);
    if (script == "echo") {
      output(1, rest() + newline());
      return exit(0);
    }
    if (script == "both") {
      output(1, "to stdout" + newline());
      output(2, "to stderr" + newline());
      return exit(0);
    }
    // Text that is not a number counts as 0, which is a successful exit.
    if (script == "exit") return exit(words.size() > 1 ? std::strtoll(words[1].c_str(), nullptr, 10) : 0);
    if (script == "fail") return fail(rest());
    if (script == "close") {
      int code = words.size() > 1 ? std::atoi(words[1].c_str()) : 1000;
      std::string why = words.size() > 2 ? Join(std::vector<std::string>(words.begin() + 2, words.end()), " ") : "";
      // The words after the code form the reason: close 4000 going away sends code 4000 with
      // "going away".
      ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code), why), ec);
      return drain();
    }
    if (script == "bulk") return bulk(words);
    if (script == "garbage") return garbage();
    output(2, Format("sandbox: {}: command not found", script) + newline());
    exit(127);
  }

  std::string newline() const { return tty_ ? "\r\n" : "\n"; }

  // A write error is dropped here; a broken connection shows up at the next read, in drain or
  // answer. Text or binary mode sticks to the stream, so each sender sets it before writing.
  void sendJSON(const Json& v) {
    error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(v.Dump()), ec);
  }

  // The message is one byte for the stream, 1 for stdout or 2 for stderr, followed by the raw
  // bytes.
  void output(unsigned char stream, std::string_view bytes) {
    std::string msg(1, static_cast<char>(stream));
    msg.append(bytes);
    error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(msg), ec);
  }

  // Code 0 is sent as an "exit" without a code member; 3 gives "code":3. The client is then left
  // to close the connection.
  void exit(int64_t code) {
    sendJSON(code == 0 ? Json::Object({{"type", "exit"}}) : Json::Object({{"type", "exit"}, {"code", code}}));
    drain();
  }

  void fail(std::string message) {
    sendJSON(Json::Object({{"type", "error"}, {"message", std::move(message)}}));
    drain();
  }

  // Reads until the client goes, answering its pings; what it says is recorded.
  void drain() {
    beast::flat_buffer b;
    for (;;) {
      error_code ec;
      ws_.read(b, ec);
      if (ec) return;
      if (ws_.got_text()) record_(beast::buffers_to_string(b.data()));
      b.consume(b.size());
    }
  }

  enum class mode { shell, cat, hold };

  // The interactive shell, or cat: input comes back as output. Held, the
  // process has not started and takes no input.
  void answer(mode how) {
    const bool shell = how == mode::shell;
    if (shell) output(1, "$ ");
    beast::flat_buffer b;
    for (;;) {
      error_code ec;
      ws_.read(b, ec);
      if (ec) return;
      std::string data = beast::buffers_to_string(b.data());
      b.consume(b.size());
      if (ws_.got_text()) {
        record_(data);
        std::optional<Json> m = Json::Parse(data);
        std::string type = m ? m->Str("type") : "";
        if (type == "eof" && how == mode::cat) return exit(0);
        if (type == "eof" && shell) return exit(0);
        // A type of "resize" means that the parse succeeded, so m can be dereferenced. With cols
        // 80 and rows 24 the output is [resized to 80x24].
        if (type == "resize" && shell) {
          output(1, Format("[resized to {}x{}]", m->Find("cols") ? m->Find("cols")->Text() : "?",
                           m->Find("rows") ? m->Find("rows")->Text() : "?") +
                        newline());
        }
        continue;
      }
      // Input is a binary message of a 0 byte and at least one byte of data; others are skipped.
      if (data.size() < 2 || data[0] != 0 || how == mode::hold) continue;
      std::string_view in = std::string_view(data).substr(1);
      if (!shell) {
        output(1, in);
        continue;
      }
      std::string echo;
      for (char c : in) {
        // Ctrl-D ends the shell at once: what came before it in the message is echoed first, and
        // what follows is dropped.
        if (c == 0x04) {
          if (!echo.empty()) output(1, echo);
          output(1, "exit" + newline());
          return exit(0);
        }
        // Enter only brings a new prompt: "ls\r" echoes as "ls\r\n$ " and nothing is run.
        if (c == '\r') {
          echo += "\r\n$ ";
        } else if (c == 0x03) {
          echo += "^C";
        } else {
          echo.push_back(c);
        }
      }
      output(1, echo);
    }
  }

  // Reading the TCP socket beneath the WebSocket stream keeps Beast from seeing the pings. It ends
  // when the client leaves or Abort shuts the socket down.
  void mute() {
    // Bytes are taken off the connection unread: no pong goes back.
    char sink[4096];
    for (;;) {
      error_code ec;
      ws_.next_layer().read_some(asio::buffer(sink), ec);
      if (ec) return;
    }
  }

  void cut() {
    error_code ec;
    // Lingering for zero seconds makes close reset the connection instead of ending it in order,
    // so it must be set first.
    ws_.next_layer().set_option(asio::socket_base::linger(true, 0), ec);
    ws_.next_layer().close(ec);
  }

  void bulk(const std::vector<std::string>& words) {
    uint64_t total = words.size() > 1 ? std::strtoull(words[1].c_str(), nullptr, 10) : 0;
    size_t size = words.size() > 2 ? std::strtoull(words[2].c_str(), nullptr, 10) : kBulkMessage;
    if (size == 0) size = kBulkMessage;
    // Built once and sent repeatedly. The leading stream byte is not counted in total: 70000 at
    // the default size goes out as 32768, 32768 and 4464 bytes of data.
    std::string msg = "\x01" + bulkText(size);
    ws_.binary(true);
    for (uint64_t sent = 0; sent < total;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(size, total - sent));
      error_code ec;
      ws_.write(asio::buffer(msg.data(), 1 + n), ec);
      if (ec) return;
      sent += n;
    }
    exit(0);
  }

  // Sends messages a client should not expect: text that is not JSON, output without data, an
  // unknown stream, an unknown type, a code that is not a number and a second "started". Ordinary
  // output and exit 0 follow, so a client that ignores them all still finishes normally.
  void garbage() {
    error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(std::string_view("this is not JSON")), ec);
    ws_.binary(true);
    ws_.write(asio::buffer(std::string_view("\x01", 1)), ec);
    ws_.write(asio::buffer(std::string_view("\x03stream three")), ec);
    sendJSON(Json::Object({{"type", "surprise"}}));
    sendJSON(Json::Object({{"type", "exit"}, {"code", "three"}}));
    sendJSON(Json::Object({{"type", "started"}}));
    output(1, "survived" + newline());
    exit(0);
  }

  // Must stay above ws_: members are destroyed in reverse order, and the stream's socket still
  // uses the io_context in here.
  ownSocket own_;
  websocket::stream<tcp::socket> ws_;
  http::request<http::string_body> req_;
  TerminalFault fault_;
  std::function<void(std::string_view)> record_;
  bool tty_ = false;
  // Atomic, like done_, because the session's thread and the owner's thread share them.
  std::atomic<bool> aborted_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A plain HTTP answer of n bytes of the bulk text, without WebSocket framing, on a thread and with
// an Abort like a session's.
class byteStream final : public TerminalSession {
 public:
  byteStream(tcp::socket socket, uint64_t n) : own_(std::move(socket)), socket_(std::move(own_.socket)), n_(n) {
    thread_ = std::thread([this] {
      run();
      done_ = true;
    });
  }
  ~byteStream() override { Abort(); }
  void Abort() override {
    if (!aborted_.exchange(true)) (void)::shutdown(socket_.native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const override { return done_; }

 private:
  void run() {
    error_code ec;
    std::string head = Format(
        "HTTP/1.1 200 OK\r\nServer: vesk-sandbox\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n",
        n_);
    asio::write(socket_, asio::buffer(head), ec);
    std::string chunk = bulkText(kBulkMessage);
    for (uint64_t sent = 0; sent < n_ && !ec;) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(chunk.size(), n_ - sent));
      asio::write(socket_, asio::buffer(chunk.data(), k), ec);
      sent += k;
    }
    // Ends the sending side, then reads until the client closes. Closing with unread data could
    // reset the connection and lose the tail of the body.
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    char sink[256];
    while (!ec) socket_.read_some(asio::buffer(sink), ec);
  }

  ownSocket own_;
  tcp::socket socket_;
  uint64_t n_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminalSession> ServeBytes(tcp::socket socket, uint64_t n) {
  return std::make_unique<byteStream>(std::move(socket), n);
}

bool IsTerminalPath(std::string_view path) { return path == "/api/v1/shell" || path == "/api/v1/exec"; }

// Returns before the handshake is done. The record callback runs on the session's thread, and
// destroying the result shuts the connection down and waits for that thread.
std::unique_ptr<TerminalSession> ServeTerminal(tcp::socket socket, beast::flat_buffer,
                                               http::request<http::string_body> req, TerminalFault fault,
                                               std::function<void(std::string_view)> record) {
  auto s = std::make_unique<session>(std::move(socket), std::move(req), fault, std::move(record));
  s->Start();
  return s;
}

}  // namespace vesk::sandbox
