#include "cli/terminal_session.h"
#include "cli/interrupted.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "cli/app.h"
#include "net/http.h"
#include "sdk/sdk.h"

namespace vesk::cli {
namespace {

using namespace std::chrono_literals;
using net::Message;
using net::MessageKind;

// How long a test waits for something the session must do before it gives
// up (a bound against hanging, never a measurement).
constexpr auto kPatience = 10s;

// The server's side of a connection, driven by the test: what it pushes
// the session reads; what the session writes is kept.
class fakeSocket final : public net::WebSocket {
 public:
  // Blocks as a real connection would, until there is a message, an end set by the test or a
  // Close.
  Result<Message> Read() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !incoming_.empty() || end_ || closed_; });
    // Queued messages come before the end or the close, so what a test pushed first is still
    // delivered.
    if (!incoming_.empty()) {
      Message m = std::move(incoming_.front());
      incoming_.pop_front();
      return m;
    }
    if (closed_) return net::errConnectionClosed;
    return *end_;
  }
  Status Write(MessageKind kind, std::string_view data) override {
    std::lock_guard lock(mu_);
    if (closed_) return net::errConnectionClosed;
    if (writing_) concurrentWrites_ = true;
    writing_ = true;
    sent_.push_back(Message{kind, std::string(data)});
    writing_ = false;
    cv_.notify_all();
    return Ok();
  }
  void Close() override {
    std::lock_guard lock(mu_);
    // Wakes a reader blocked in Read, which the session depends on when its context is cancelled.
    closed_ = true;
    cv_.notify_all();
  }
  // Takes the console over only when the test says this connection can.
  bool Forward(net::ForwardedInput in) override {
    std::lock_guard lock(mu_);
    // Declined by default, which sends a terminal session down the input task's path.
    if (!canForward_) return false;
    forwarded_.push_back(std::move(in));
    cv_.notify_all();
    return true;
  }

  void CanForward() {
    std::lock_guard lock(mu_);
    canForward_ = true;
  }
  // Waits until the session has handed its console over; what it handed.
  std::optional<net::ForwardedInput> WaitForwarded() {
    std::unique_lock lock(mu_);
    // The caller gets a copy, so its callbacks can still be tried after the session has ended.
    if (!cv_.wait_for(lock, kPatience, [&] { return !forwarded_.empty(); })) return std::nullopt;
    return forwarded_.front();
  }
  size_t Forwards() {
    std::lock_guard lock(mu_);
    return forwarded_.size();
  }

  void Push(MessageKind kind, std::string data) {
    std::lock_guard lock(mu_);
    incoming_.push_back(Message{kind, std::move(data)});
    cv_.notify_all();
  }
  void Text(std::string json) { Push(MessageKind::Text, std::move(json)); }
  // The count-and-character constructor keeps a zero stream byte too, where a C string would end
  // at it. Output(1, "hello") pushes 6 bytes, the first of them 1.
  void Output(char stream, std::string bytes) { Push(MessageKind::Binary, std::string(1, stream) + bytes); }
  // Takes effect once the queue is empty: Read then returns this error each time it is called.
  void End(Error e) {
    std::lock_guard lock(mu_);
    end_ = std::move(e);
    cv_.notify_all();
  }
  // Waits until the session has sent a message with exactly this content.
  bool WaitSent(MessageKind kind, std::string_view data) {
    std::unique_lock lock(mu_);
    // Looks through everything sent since the start, so a message that went out before the call
    // counts too. It cannot tell a second identical message from the first.
    return cv_.wait_for(lock, kPatience, [&] {
      for (const auto& m : sent_) {
        if (m.kind == kind && m.data == data) return true;
      }
      return false;
    });
  }
  std::vector<Message> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  bool ConcurrentWrites() {
    std::lock_guard lock(mu_);
    return concurrentWrites_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> incoming_;
  std::optional<Error> end_;
  std::vector<Message> sent_;
  bool closed_ = false, writing_ = false, concurrentWrites_ = false, canForward_ = false;
  std::vector<net::ForwardedInput> forwarded_;
};

// Hands out the fake socket, or refuses the handshake with the answers given.
class fakeHTTP final : public net::HttpClient, public net::WebSocketDialer {
 public:
  // Shared with the connection handed to the session, so a test can still inspect it after the
  // session has freed its own.
  std::shared_ptr<fakeSocket> socket = std::make_shared<fakeSocket>();
  std::deque<net::Response> refusals;
  std::vector<net::WebSocketRequest> dials;

  Result<net::Response> Send(const Context&, const net::Request&) override { return Error::New("no HTTP here"); }
  Result<std::unique_ptr<net::WebSocket>> OpenWebSocket(const Context&, const net::WebSocketRequest& req) override {
    // Recorded before the answer is chosen, so refused attempts are counted as well.
    dials.push_back(req);
    // One refusal is used up per dial, in order; once they run out the handshake succeeds.
    if (!refusals.empty()) {
      net::Response r = refusals.front();
      refusals.pop_front();
      return Error::Of(net::handshakeRefusedError{std::move(r)});
    }
    return std::unique_ptr<net::WebSocket>(new shared(socket));
  }

 private:
  // The session owns its connection; the test keeps a handle on the same one.
  struct shared final : net::WebSocket {
    explicit shared(std::shared_ptr<fakeSocket> s) : s(std::move(s)) {}
    Result<Message> Read() override { return s->Read(); }
    Status Write(MessageKind k, std::string_view d) override { return s->Write(k, d); }
    void Close() override { s->Close(); }
    bool Forward(net::ForwardedInput in) override { return s->Forward(std::move(in)); }
    std::shared_ptr<fakeSocket> s;
  };
};

// Standard input as chunks the test hands over; a read waits for the next.
class fakeInput {
 public:
  void Give(std::string chunk) {
    std::lock_guard lock(mu_);
    chunks_.push_back(std::move(chunk));
    cv_.notify_all();
  }
  // An empty chunk makes Read return 0, which the session takes as the end of the input.
  void End() { Give(""); }
  Result<size_t> Read(std::stop_token stop, std::span<char> buf) {
    // Registered before the lock is taken: a stop already requested runs
    // the callback right here.
    std::stop_callback wake(stop, [&] {
      // The lock keeps this notify from falling between the reader's test of its condition and its
      // sleep, where it would be lost.
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    // Declared after wake so that it is released first. The destructor of wake waits for a
    // callback in progress, and that callback needs this mutex.
    std::unique_lock lock(mu_);
    // Counted before the wait, so a read that is still blocked shows up in Reads.
    reads_++;
    cv_.wait(lock, [&] { return !chunks_.empty() || stop.stop_requested(); });
    if (chunks_.empty()) return Error::New("stopped");
    std::string c = std::move(chunks_.front());
    chunks_.pop_front();
    // The chunk has to fit the buffer. The longest one given here, 32 * 1024 bytes, exactly fills
    // the session's.
    std::copy(c.begin(), c.end(), buf.begin());
    return c.size();
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  int reads_ = 0;
};

// The console as the session sees it, with a log of what was done to it.
struct fakeConsole {
  bool tty = true;
  std::mutex mu;
  std::vector<std::string> log;
  // Null until the session asks for size changes, which happens after "started".
  std::shared_ptr<Queue<os::Resize>> resizes;
  std::pair<int, int> size{80, 24};

  void note(std::string what) {
    std::lock_guard lock(mu);
    log.push_back(std::move(what));
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu);
    return log;
  }
};

struct fixture {
  App app;
  fakeHTTP http;
  fakeInput input;
  fakeConsole console;
  std::ostringstream out, err;
  std::istringstream in;

  explicit fixture(bool tty) {
    console.tty = tty;
    app.settle("https://vesk.example", {});
    app.Version = "0.2.0";
    app.Stdout = &out;
    app.Stderr = &err;
    app.Stdin = &in;
    app.HTTP = &http;
    app.Getenv = [](std::string_view name) { return name == "VESK_TOKEN" ? std::string("t0") : std::string(); };
    app.Terminal.IsTerminal = [this] { return console.tty; };
    app.Terminal.Size = [this]() -> std::optional<std::pair<int, int>> {
      std::lock_guard lock(console.mu);
      return console.size;
    };
    app.Terminal.MakeRaw = [this]() -> Result<std::function<void()>> {
      console.note("raw");
      return std::function<void()>([this] { console.note("restore"); });
    };
    app.Terminal.Resizes = [this](const Context& ctx) {
      // Closed with the context, as the real one is.
      struct holder {
        Queue<os::Resize> q{1};
        Context::Subscription sub;
      };
      auto h = std::make_shared<holder>();
      h->sub = ctx.OnDone([q = &h->q] { q->Close(); });
      os::ResizeQueue q(h, &h->q);
      std::lock_guard lock(console.mu);
      console.resizes = q;
      return q;
    };
    app.Terminal.Read = [this](std::stop_token stop, std::span<char> buf) { return input.Read(stop, buf); };
    // As on a real system; the fake connection declines them unless told.
    app.Terminal.InputHandle = []() -> Result<os::NativeHandle> { return os::NativeHandle(7); };
    app.Terminal.ReadNow = [](std::span<char> buf) -> Result<size_t> {
      buf[0] = 'k';
      return size_t(1);
    };
  }

  fakeSocket& server() { return *http.socket; }

  // Runs the session on a thread of its own, as the command's thread would.
  std::thread run(Status& result, json::Value request = json::Value::Object(), bool announce = false,
                  Context ctx = Context::Background()) {
    // result is captured by reference: it must outlive the thread and be read after join. The
    // request and the context are captured by value.
    return std::thread([this, &result, request = std::move(request), announce, ctx]() mutable {
      result = terminalSession(app).runTerminal(ctx, "/api/v1/shell", std::move(request), announce);
      // Logged once runTerminal has returned, so "restore" before "returned" in the log proves
      // that the console was given back first.
      console.note("returned");
    });
  }
};

TEST(TerminalSession, OnATerminalTheConsoleIsRawFromStartedToTheEnd) {
  fixture f(true);
  Status result = Ok();
  auto t = f.run(result, json::Value::Object({{"track_id", json::Value::String("t1")}}));
  // The session added cols, rows and tty to the caller's track_id, and the members come out sorted
  // by name.
  ASSERT_TRUE(f.server().WaitSent(MessageKind::Text, R"({"cols":80,"rows":24,"track_id":"t1","tty":true})"));
  f.server().Text(R"({"type":"pending","pod":"web-0","image":"app"})");
  f.server().Text(R"({"type":"started"})");
  f.server().Output(1, "hello");
  f.server().Output(2, "warning");
  f.input.Give("ls\r");
  // The length is given because the text starts with a zero byte; without it the string would be
  // empty. Waiting here also makes sure that the keys went out before "exit" is pushed.
  ASSERT_TRUE(f.server().WaitSent(MessageKind::Binary, std::string("\0ls\r", 4)));
  f.server().Text(R"({"type":"exit","code":3})");
  t.join();
  ASSERT_FALSE(result.has_value());
  const auto* status = result.error().As<exitStatus>();
  ASSERT_NE(status, nullptr) << result.error().Text();
  EXPECT_EQ(status->code, 3);
  EXPECT_THAT(f.console.Log(), ::testing::ElementsAre("raw", "restore", "returned"));
  EXPECT_EQ(f.out.str(), "hello");
  EXPECT_EQ(f.err.str(), "warning");  // "pending" is announced only for exec
  EXPECT_TRUE(f.server().Closed());
  EXPECT_FALSE(f.server().ConcurrentWrites());
}

TEST(TerminalSession, OnATerminalTheConnectionReadsTheConsoleItselfWhereItCan) {
  fixture f(true);
  f.server().CanForward();
  Status result = Ok();
  auto t = f.run(result);
  f.server().Text(R"({"type":"started"})");
  auto in = f.server().WaitForwarded();
  ASSERT_TRUE(in.has_value());
  // A repeated "started" must not hand the console over again; the count of Forwards below checks
  // that.
  f.server().Text(R"({"type":"started"})");
  f.server().Text(R"({"type":"exit"})");
  t.join();
  EXPECT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(f.server().Forwards(), 1u);
  EXPECT_EQ(in->prefix, std::string(1, '\0'));
  EXPECT_EQ(in->maxRead, 32u * 1024);
  EXPECT_EQ(in->atEnd, R"({"type":"eof"})");
  ASSERT_TRUE(in->open && in->read);
  EXPECT_EQ(in->open().value(), os::NativeHandle(7));
  char buf[4];
  EXPECT_EQ(in->read(buf).value(), 1u);
  EXPECT_EQ(buf[0], 'k');
  // The fake keyboard was not read, so no input task ran beside the forwarding.
  EXPECT_EQ(f.input.Reads(), 0);  // no input task
  EXPECT_THAT(f.console.Log(), ::testing::ElementsAre("raw", "restore", "returned"));
}

TEST(TerminalSession, WithoutATerminalInputFlowsThenEofAndNothingElse) {
  fixture f(false);
  Status result = Ok();
  // Announcing is switched on here to show that it still takes a terminal to print the line.
  auto t = f.run(result, json::Value::Object(), true);
  ASSERT_TRUE(f.server().WaitSent(MessageKind::Text, R"({"tty":false})"));
  f.server().Text(R"({"type":"pending","pod":"run-1","image":"busybox"})");
  f.server().Text(R"({"type":"started"})");
  f.input.Give("abc");
  // Exactly one full buffer, so it must go out as a single message of 32769 bytes with its stream
  // byte.
  f.input.Give(std::string(32 * 1024, 'z'));
  f.input.End();
  ASSERT_TRUE(f.server().WaitSent(MessageKind::Text, R"({"type":"eof"})"));
  f.server().Text(R"({"type":"exit","code":0})");
  t.join();
  EXPECT_TRUE(result.has_value()) << result.error().Text();
  auto sent = f.server().Sent();
  // The request, the two pieces of input and "eof".
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].data, std::string("\0abc", 4));
  EXPECT_EQ(sent[2].data, std::string(1, '\0') + std::string(32 * 1024, 'z'));
  EXPECT_THAT(f.console.Log(), ::testing::ElementsAre("returned"));  // never raw
  EXPECT_EQ(f.err.str(), "");  // no announcement without a terminal
}

TEST(TerminalSession, ExecAnnouncesThePendingContainerOnATerminal) {
  fixture f(true);
  Status result = Ok();
  auto t = f.run(result, json::Value::Object(), true);
  f.server().Text(R"({"type":"pending","pod":"run-1","container":"run","image":"busybox"})");
  // The process ends without ever having started, so a missing "started" must not keep the session
  // from ending well.
  f.server().Text(R"({"type":"exit"})");
  t.join();
  EXPECT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(f.err.str(), "Starting busybox as run-1...\r\n");
}

TEST(TerminalSession, MessagesToSkip) {
  fixture f(true);
  Status result = Ok();
  auto t = f.run(result);
  f.server().Text(R"({"type":"started"})");
  f.input.Give("x");
  // Makes sure the input task is running before the odd messages arrive.
  ASSERT_TRUE(f.server().WaitSent(MessageKind::Binary, std::string("\0x", 2)));
  f.server().Text("not JSON at all");
  f.server().Text(R"([1,2])");
  // The code has the wrong type, so the whole message fails to decode and must not end the
  // session.
  f.server().Text(R"({"type":"exit","code":"three"})");
  f.server().Text(R"({"type":"surprise"})");
  // A stream byte with nothing behind it, then a stream number the session does not know; neither
  // may reach the output.
  f.server().Push(MessageKind::Binary, std::string("\x01", 1));
  f.server().Output(3, "stream three");
  f.server().Text(R"({"type":"started"})");  // neither raw again nor a second input task
  f.server().Output(1, "after");
  f.server().Text(R"({"TYPE":"exit","Code":0})");  // members match ignoring case
  t.join();
  EXPECT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(f.out.str(), "after");
  EXPECT_EQ(f.err.str(), "");
  EXPECT_THAT(f.console.Log(), ::testing::ElementsAre("raw", "restore", "returned"));
  // The count holds even if the second read begins after the stop, because Read counts before it
  // waits.
  EXPECT_EQ(f.input.Reads(), 2);  // one task: the read that got "x", then the one waiting
}

TEST(TerminalSession, ResizesGoOutAsControlsOnATerminal) {
  fixture f(true);
  Status result = Ok();
  auto t = f.run(result);
  f.server().Text(R"({"type":"started"})");
  std::shared_ptr<Queue<os::Resize>> q;
  // The queue is made on the session's thread some time after "started", so the test polls for it,
  // at most 1000 times with 5 ms between, about 5 seconds.
  for (int i = 0; i < 1000 && !q; i++) {
    {
      std::lock_guard lock(f.console.mu);
      q = f.console.resizes;
      // Set before the change is pushed, so that resizeTask, which asks for the size itself, finds
      // 100 by 30 and not the first 80 by 24.
      f.console.size = {100, 30};
    }
    if (!q) std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(q, nullptr);
  // The pushed value carries no size; it just wakes the task.
  ASSERT_TRUE(q->TryPush(os::Resize{}));
  ASSERT_TRUE(f.server().WaitSent(MessageKind::Text, R"({"cols":100,"rows":30,"type":"resize"})"));
  f.server().Text(R"({"type":"exit"})");
  t.join();
  EXPECT_TRUE(result.has_value()) << result.error().Text();
}

TEST(TerminalSession, Endings) {
  struct Case {
    std::string name;
    std::function<void(fakeSocket&)> server;
    std::string want;  // empty: success
    bool cancel = false;
  };
  std::vector<Case> cases = {
      {"error", [](fakeSocket& s) { s.Text(R"({"type":"error","message":"the pod went away"})"); },
       "the pod went away"},
      {"normal close", [](fakeSocket& s) { s.End(Error::Of(net::closedError{1000, ""})); }, ""},
      {"other close", [](fakeSocket& s) { s.End(Error::Of(net::closedError{4001, "bye"})); },
       "the session with https://vesk.example ended: the server closed the connection with status 4001: bye"},
      {"lost", [](fakeSocket& s) { s.End(net::errConnectionLost); },
       "the session with https://vesk.example ended: the connection was lost"},
      {"interrupt", [](fakeSocket&) {}, "the session was interrupted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f(true);
    Status result = Ok();
    Context ctx = Context::Background().WithCancel();
    auto t = f.run(result, json::Value::Object(), false, ctx);
    f.server().Text(R"({"type":"started"})");
    f.input.Give("k");
    ASSERT_TRUE(f.server().WaitSent(MessageKind::Binary, std::string("\0k", 2)));
    c.server(f.server());
    if (c.cancel) ctx.Cancel();
    t.join();
    if (c.want.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().Text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Text(), c.want);
    }
    if (c.name == "error") {
      EXPECT_NE(result.error().As<remoteError>(), nullptr);
    }
    if (c.cancel) {
      EXPECT_TRUE(result.error().Is(errCancelled));
      EXPECT_NE(result.error().As<sessionInterruptedError>(), nullptr);
    }
    // Restored before the session returned, whatever ended it.
    EXPECT_THAT(f.console.Log(), ::testing::ElementsAre("raw", "restore", "returned"));
    EXPECT_TRUE(f.server().Closed());
  }
}

TEST(TerminalSession, ARefusedTokenIsTriedOnceMoreThenReported) {
  fixture f(false);
  net::Response refused{401, {{"Content-Type", "application/problem+json"}},
                        R"({"status":401,"code":"invalid_token","detail":"the access token is not valid"})"};
  // Two refusals for two attempts: a third dial would succeed, so retrying too often would fail
  // the test.
  f.http.refusals = {refused, refused};
  auto conn = terminalSession(f.app).dialTerminal(Context::Background(), "/api/v1/exec");
  ASSERT_FALSE(conn.has_value());
  const auto* p = conn.error().As<sdk::Problem>();
  ASSERT_NE(p, nullptr) << conn.error().Text();
  EXPECT_EQ(p->Status, 401);
  EXPECT_EQ(p->Code, "invalid_token");
  ASSERT_EQ(f.http.dials.size(), 2u);
  // The fixed token cannot be renewed, so both attempts carry the same one.
  for (const auto& d : f.http.dials) {
    EXPECT_EQ(d.url, "wss://vesk.example/api/v1/exec");
    EXPECT_EQ(d.headers[0].value, "Bearer t0");
    EXPECT_EQ(d.headers[1].value, f.app.userAgent());
  }

  // A status other than 401 gets no second attempt. The body is plain text here, and its
  // surrounding spaces do not appear in the error.
  fixture g(false);
  g.http.refusals = {net::Response{403, {{"Content-Type", "text/plain"}}, "  go away  "}};
  auto forbidden = terminalSession(g.app).dialTerminal(Context::Background(), "/api/v1/shell");
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().Text(), "vesk.example answered HTTP 403 go away");
  EXPECT_EQ(g.http.dials.size(), 1u);
}

TEST(TerminalSession, DecodesControlMessagesAsRecords) {
  // A null member counts as absent and an unknown one is passed over, whatever its type.
  auto m = decodeTerminalMessage(R"({"type":"exit","code":7,"pod":null,"extra":[1]})");
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Type, "exit");
  EXPECT_EQ(m->Code, 7);
  // The empty text is not JSON, "null" and "[]" are not objects, and the others hold a member of
  // the wrong type; 1.5 is a number but not an integer.
  for (std::string_view bad : {"", "null", R"({"type":1})", R"({"code":1.5})", R"({"code":"1"})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeTerminalMessage(bad).has_value());
  }
}

TEST(SocketURL, Cases) {
  struct Case {
    std::string_view host, want;
  };
  // The port is kept, and a host without a scheme gets the unencrypted one.
  for (const Case& c : {Case{"https://vesk.example", "wss://vesk.example/api/v1/shell"},
                        Case{"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/v1/shell"},
                        Case{"vesk.example", "ws://vesk.example/api/v1/shell"}}) {
    EXPECT_EQ(socketURL(c.host, "/api/v1/shell"), c.want);
  }
}

}  // namespace
}  // namespace vesk::cli
