/*
 * Joins the user's console to a remote process over one WebSocket. The calling thread dials, sends
 * the request and then loops over the server's messages, writing output and acting on controls,
 * while input and size changes go out from other tasks or from the connection's own loop. The
 * tasks start at "started" and share the connection, so their writes pass through one lock.
 * Leaving the loop cancels the session, gives the console back and joins the tasks before the
 * connection is dropped.
 */
#include "cli/terminal_session.h"

#include <istream>
#include <ostream>
#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/sign_in.h"
#include "cli/app.h"
#include "cli/interrupted.h"
#include "json/decode.h"
#include "net/http.h"
#include "sdk/sdk.h"

namespace vesk::cli {

namespace {

constexpr size_t kInputBuffer = 32 * 1024;
constexpr char kStdinStream = 0;
constexpr unsigned char kStdoutStream = 1, kStderrStream = 2;

// Runs fn when it goes out of scope.
template <class Fn>
struct atExit {
  // Called from a destructor, so it must not throw.
  Fn fn;
  ~atExit() { fn(); }
};
template <class Fn>
atExit(Fn) -> atExit<Fn>;

}  // namespace

Result<terminalMessage> decodeTerminalMessage(std::string_view text) {
  terminalMessage m;
  const json::Field fields[] = {
      {"type", &m.Type},   {"pod", &m.Pod},   {"container", &m.Container},
      {"image", &m.Image}, {"code", &m.Code}, {"message", &m.Message},
  };
  // Fields are filled through pointers into m, which is given out only when the whole text
  // decodes.
  VESK_RETURN_IF_ERROR(json::Decode(text, "terminal message", fields, /*nullRecord=*/false));
  return m;
}

std::string socketURL(std::string_view host, std::string_view path) {
  std::string url;
  if (HasPrefix(host, "https://")) {
    url = "wss://" + std::string(host.substr(8));
  } else if (HasPrefix(host, "http://")) {
    url = "ws://" + std::string(host.substr(7));
  } else {
    url = "ws://" + std::string(host);
  }
  return url + std::string(path);
}

// The input task, the resize task and the calling thread all write through here, and the lock
// keeps their messages from interleaving. Close is called without it, so closing does not wait for
// a write in progress.
Status terminalSession::send(net::MessageKind kind, std::string_view data) {
  std::lock_guard lock(write_);
  return conn_->Write(kind, data);
}

Status terminalSession::control(const json::Value& value) {
  return send(net::MessageKind::Text, json::EncodeSorted(value));
}

Result<std::unique_ptr<net::WebSocket>> terminalSession::dialTerminal(const Context& ctx, std::string_view path) {
  std::shared_ptr<sdk::TokenSource> tokens;
  if (std::string fixed = app_.Getenv("VESK_TOKEN"); !fixed.empty()) {
    tokens = std::make_shared<sdk::StaticToken>(fixed);
  } else {
    tokens = std::make_shared<storedTokens>(app_);
  }
  VESK_ASSIGN_OR_RETURN(std::string token, tokens->Token(ctx));
  const std::string url = socketURL(app_.host(), path);
  auto attempt = [&](const std::string& bearer) -> Result<std::unique_ptr<net::WebSocket>> {
    net::WebSocketRequest req;
    req.url = url;
    req.headers = {{"authorization", "Bearer " + bearer}, {"user-agent", app_.userAgent()}};
    req.pingInterval = app_.settings.terminalPing;
    req.idleTimeout = app_.settings.terminalSilence;
    auto conn = net::OpenWebSocket(app_.http(), ctx, req);
    // A refused handshake stays unwrapped, because the code below looks for its status and answer.
    if (!conn && conn.error().As<net::handshakeRefusedError>() == nullptr) {
      return Error::Wrap(Format("reaching {}: {}", app_.host(), conn.error().Text()), conn.error());
    }
    return conn;
  };
  auto conn = attempt(token);
  if (conn.has_value()) return conn;
  const auto* refused = conn.error().As<net::handshakeRefusedError>();
  if (refused == nullptr) return conn.error();
  if (refused->answer.status == 401) {
    // When the source cannot refresh, token keeps its value and the same one is tried again; any
    // other refresh error ends the dial.
    auto fresh = tokens->Refresh(ctx, token);
    if (fresh.has_value()) {
      token = *fresh;
    } else if (!fresh.error().Is(sdk::errCannotRefresh)) {
      return fresh.error();
    }
    conn = attempt(token);
    if (conn.has_value()) return conn;
    // The earlier pointer came from the error that conn held before, so it has to be taken again
    // from the new one.
    refused = conn.error().As<net::handshakeRefusedError>();
    if (refused == nullptr) return conn.error();
  }
  return Error::Of(sdk::problemFrom(refused->answer, url));
}

// Returns 0 for the end of input and an error for a failed read. buf needs room for at least one
// byte.
Result<size_t> terminalSession::readInput(std::stop_token stop, std::span<char> buf) {
  if (app_.Terminal.Read) return app_.Terminal.Read(std::move(stop), buf);
  // An injected stream: a blocking read of the first byte, then whatever
  // else it holds, so input still goes out a read at a time.
  std::istream& in = *app_.Stdin;
  in.read(buf.data(), 1);
  if (in.gcount() == 0) {
    if (in.eof()) return size_t(0);
    return Error::New("reading standard input failed");
  }
  // Takes what the stream has at hand without waiting for more: the first byte and nine others
  // give 10.
  std::streamsize more = in.readsome(buf.data() + 1, std::streamsize(buf.size() - 1));
  return size_t(1 + std::max<std::streamsize>(more, 0));
}

void terminalSession::inputTask(std::stop_token stop) {
  // Input is read in behind the stream byte, so each message goes out without another copy: 5 keys
  // make 6 bytes.
  std::string message(1 + kInputBuffer, '\0');
  message[0] = kStdinStream;
  for (;;) {
    auto n = readInput(stop, std::span<char>(message.data() + 1, kInputBuffer));
    if (!n) return;  // a failed read ends the input quietly
    if (*n == 0) {
      // The process may still be writing; a failed "eof" changes nothing here.
      (void)control(json::Value::Object({{"type", json::Value::String("eof")}}));
      return;
    }
    // A failed write ends the task without a report; the read loop in runTerminal tells how the
    // session ended.
    if (!send(net::MessageKind::Binary, std::string_view(message.data(), 1 + *n))) return;
  }
}

// The prefix, the read size and the closing "eof" match those of inputTask, so the server sees the
// same messages whichever of the two reads the console. Change them together.
bool terminalSession::forwardConsole() {
  const Terminal& console = app_.Terminal;
  if (!console.InputHandle || !console.ReadNow) return false;
  net::ForwardedInput in;
  in.open = console.InputHandle;
  in.read = console.ReadNow;
  in.prefix = std::string(1, kStdinStream);
  in.maxRead = kInputBuffer;
  in.atEnd = json::EncodeSorted(json::Value::Object({{"type", json::Value::String("eof")}}));
  return conn_->Forward(std::move(in));
}

void terminalSession::resizeTask(const os::ResizeQueue& changes, const Context& session) {
  if (!changes) return;
  for (;;) {
    if (!changes->Pop(session)) return;
    // The size is asked for now and not taken from the queue, so after several quick changes each
    // message carries the current one. Without a size the task waits for the next change.
    auto size = app_.Terminal.Size ? app_.Terminal.Size() : std::nullopt;
    if (!size) continue;
    // A lost resize is made good by the next one.
    (void)control(json::Value::Object({{"cols", json::Value::Number(std::to_string(size->first))},
                                       {"rows", json::Value::Number(std::to_string(size->second))},
                                       {"type", json::Value::String("resize")}}));
  }
}

Status terminalSession::runTerminal(const Context& ctx, std::string_view path, json::Value request, bool announce) {
  const Terminal& console = app_.Terminal;
  const bool tty = console.IsTerminal && console.IsTerminal();
  request.Set("tty", json::Value::Bool(tty));
  if (tty && console.Size) {
    if (auto size = console.Size()) {
      request.Set("cols", json::Value::Number(std::to_string(size->first)));
      request.Set("rows", json::Value::Number(std::to_string(size->second)));
    }
  }
  VESK_ASSIGN_OR_RETURN(conn_, dialTerminal(ctx, path));
  // Locals are destroyed in reverse order: endSession cancels and restores, the two threads are
  // joined, the watcher goes, then the connection is closed and finally dropped. The tasks and the
  // watcher use conn_ through plain pointers, so these two guards must stay declared before them.
  atExit dropConnection{[this] { conn_.reset(); }};
  atExit closeConnection{[this] { conn_->Close(); }};
  if (Status sent = control(request); !sent) {
    return Error::Wrap(Format("talking to {}: {}", app_.host(), sent.error().Text()), sent.error());
  }

  // Ending the session context closes the connection, which ends the read
  // in progress at once: that is the whole watcher.
  Context session = ctx.WithCancel();
  auto watcher = session.OnDone([conn = conn_.get()] { conn->Close(); });

  std::function<void()> restore;
  // Empties restore before calling it, so the console is given back once even though "exit",
  // "error" and endSession all come through here.
  auto runRestore = [&restore] {
    if (!restore) return;
    auto r = std::move(restore);
    restore = nullptr;
    r();
  };
  std::jthread input, resizes;
  // Destroyed before the tasks: they end once the session has.
  atExit endSession{[&] {
    session.Cancel();
    runRestore();
  }};

  bool started = false;
  for (;;) {
    auto msg = conn_->Read();
    if (!msg) {
      // The request is out: what the session ran may have taken effect.
      if (session.Done()) return Error::Of(sessionInterruptedError{}, errCancelled);
      // Code 1000 is the normal closure of the WebSocket protocol and counts as success even
      // without an "exit" message.
      if (const auto* closed = msg.error().As<net::closedError>(); closed != nullptr && closed->code == 1000) {
        return Ok();
      }
      return Error::Wrap(Format("the session with {} ended: {}", app_.host(), msg.error().Text()), msg.error());
    }
    if (msg->kind == net::MessageKind::Binary) {
      // A message of one byte has a stream byte but no output.
      if (msg->data.size() < 2) continue;
      auto stream = static_cast<unsigned char>(msg->data[0]);
      std::ostream* out = stream == kStdoutStream ? app_.Stdout : stream == kStderrStream ? app_.Stderr : nullptr;
      if (out == nullptr) continue;
      // A console that cannot take the output does not end the session.
      out->write(msg->data.data() + 1, std::streamsize(msg->data.size() - 1));
      out->flush();
      out->clear();
      continue;
    }
    auto m = decodeTerminalMessage(msg->data);
    if (!m) continue;  // not ours to judge: the session goes on
    if (m->Type == "pending") {
      if (announce && tty) {
        *app_.Stderr << Format("Starting {} as {}...\r\n", ShowControls(m->Image), ShowControls(m->Pod));
        app_.Stderr->flush();
      }
    } else if (m->Type == "started") {
      // A second "started" must not get further: MakeRaw would run on a console already raw and
      // replace the saved way back, and assigning to a running jthread would wait for the old task
      // to end.
      if (started) continue;
      started = true;
      if (tty) {
        if (!console.MakeRaw) return Error::New("this console cannot switch to raw mode");
        VESK_ASSIGN_OR_RETURN(restore, console.MakeRaw());
        // The watch begins here, not on the task: a change that comes as
        // soon as the keys flow is not missed.
        if (console.Resizes) {
          resizes = std::jthread(
              [this, session, changes = console.Resizes(session)] { resizeTask(changes, session); });
        }
      }
      // Piped input, or a console the connection cannot read itself, gets a thread of its own.
      if (!(tty && forwardConsole())) {
        input = std::jthread([this](std::stop_token stop) { inputTask(std::move(stop)); });
      }
    } else if (m->Type == "error") {
      runRestore();
      return Error::Of(remoteError{m->Message});
    } else if (m->Type == "exit") {
      runRestore();
      // A missing code counts as 0. Codes 1 to 255 pass through as exitStatus, so 3 stays 3;
      // negative and larger ones become a remoteError that names the number.
      if (!m->Code || *m->Code == 0) return Ok();
      if (*m->Code >= 1 && *m->Code <= 255) return Error::Of(exitStatus{static_cast<int>(*m->Code)});
      // An exit status keeps 8 bits: 256 would read as success.
      return Error::Of(remoteError{Format("the remote command exited with {}", *m->Code)});
    }
  }
}

}  // namespace vesk::cli
