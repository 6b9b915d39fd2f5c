// The sandbox's terminal endpoints, /api/v1/shell and /api/v1/exec: a
// scripted remote process behind the WebSocket protocol of the platform,
// never a real shell. The request's "command" picks the script:
//
//   (none), sh, bash  an interactive shell: a "$ " prompt, then its input
//                     echoed (Ctrl-C as "^C"), resizes reported ("[resized
//                     to 100x30]"); ends at Ctrl-D or "eof"
//   cat               echoes its input until "eof", then exits 0
//   echo WORDS...     prints the words on standard output
//   both              "to stdout" on standard output, "to stderr" on standard error
//   exit N            ends with exit code N
//   fail MESSAGE...   an "error" message with that text
//   close N [WHY]     closes the WebSocket with status N
//   bulk BYTES [SIZE] BYTES bytes of output in messages of SIZE (32 KiB) bytes
//   garbage           messages a client must skip, then "survived" and exit 0
//   hold              "pending" and never "started"
//
// anything else is "command not found" with exit code 127. Every script
// sends "pending" first and then "started" (but hold). The faults mute (no
// answer at all after "started", not even pongs) and cut (the connection
// dropped after "started") come through the sandbox's fault switches.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vesk::sandbox {

bool IsTerminalPath(std::string_view path);

enum class TerminalFault { None, Mute, Cut };

// A session on a thread of its own; Abort ends it and waits for the thread.
class TerminalSession {
 public:
  virtual ~TerminalSession() = default;
  virtual void Abort() = 0;
  virtual bool Done() const = 0;
};

// Takes over the connection of an accepted upgrade request. record gets
// every text message the client sends, in order.
std::unique_ptr<TerminalSession> ServeTerminal(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer,
                                               boost::beast::http::request<boost::beast::http::string_body> req,
                                               TerminalFault fault, std::function<void(std::string_view)> record);

// GET /_sandbox/bytes?n=N: N bytes of the same text the bulk script sends,
// over plain HTTP, for comparing vesk's output path with a download. Takes
// the connection over like a terminal session.
std::unique_ptr<TerminalSession> ServeBytes(boost::asio::ip::tcp::socket socket, uint64_t n);

}  // namespace vesk::sandbox
