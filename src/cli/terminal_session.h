// A terminal session on the platform: the user's console joined to a
// process in a container over a WebSocket. The request goes first as a
// JSON text message; then the server's output arrives as binary messages
// (a stream byte, then the bytes), the console's input goes back the same
// way, size changes and the end of the input as JSON controls, and the
// process's end as {"type":"exit"} or {"type":"error"}. The console is
// raw only between "started" and the end, and is given back in the mode
// it was in on every way out, before any message is printed.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"
#include "net/websocket.h"

namespace vesk::cli {

class App;

// A control message from the server.
struct terminalMessage {
  std::string Type;  // "pending", "started", "exit" or "error"; others are ignored
  std::string Pod;
  std::string Container;
  std::string Image;
  std::optional<int64_t> Code;  // "exit": the process's exit code
  std::string Message;          // "error": the failure's text
};

// A text message as a terminalMessage; an error when it is not one (not
// JSON, not an object, a member of the wrong type).
Result<terminalMessage> decodeTerminalMessage(std::string_view text);

// "https://h" → "wss://h", "http://h" → "ws://h", else "ws://" in front;
// then the path.
std::string socketURL(std::string_view host, std::string_view path);

// One session: the connection and the lock that lets one writer at a time
// use it.
class terminalSession {
 public:
  explicit terminalSession(App& app) : app_(app) {}
  terminalSession(const terminalSession&) = delete;
  terminalSession& operator=(const terminalSession&) = delete;

  // Opens the WebSocket at path with the run's token: after a 401, one
  // refresh (the same fixed token once more) and one more attempt.
  Result<std::unique_ptr<net::WebSocket>> dialTerminal(const Context& ctx, std::string_view path);
  // Runs the session to its end: Ok, exitStatus, remoteError, errCancelled
  // or the failure that ended it. request gets "tty" (and "cols"/"rows").
  Status runTerminal(const Context& ctx, std::string_view path, json::Value request, bool announce);

  // One whole message under the write lock.
  Status send(net::MessageKind kind, std::string_view data);
  // value as JSON (members sorted by name) in a text message.
  Status control(const json::Value& value);

 private:
  // On a terminal, the connection reads the console in its own loop,
  // so that a key goes out from the thread that was waiting for its echo;
  // false where it cannot (the input task reads then).
  bool forwardConsole();
  void inputTask(std::stop_token stop);
  void resizeTask(const os::ResizeQueue& changes, const Context& session);
  Result<size_t> readInput(std::stop_token stop, std::span<char> buf);

  App& app_;
  std::unique_ptr<net::WebSocket> conn_;
  std::mutex write_;
};

}  // namespace vesk::cli
