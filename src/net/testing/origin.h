// A scripted HTTP/1.1 origin for the client's tests, plain or over TLS, on
// 127.0.0.1 with a port the system picks. Each request read goes to the
// script, which says what to send back and what to do with the connection
// afterwards; the server counts the connections it accepted.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http.h"

namespace vesk::net::testing {

struct Seen {
  std::string method;
  std::string target;
  std::vector<Header> headers;
  std::string body;
  int connection = 0;  // 0 for the first connection accepted
  int index = 0;       // 0 for the first request on its connection
  std::string Get(std::string_view name) const;
};

struct Reply {
  enum Then { keep, close, hang };
  std::string raw;    // written as it is
  Then then = keep;   // hang: stay silent until the server stops
};

// "HTTP/1.1 <status> X" with a Content-Length, extra header lines ("A: b\r\n") and body.
std::string Answer(int status, std::string_view body, std::string_view headers = "");

struct TlsFiles {
  std::string cert, key;
};

class Origin {
 public:
  using Script = std::function<Reply(const Seen&)>;
  explicit Origin(Script script, const TlsFiles* tls = nullptr);
  ~Origin();
  int Port() const;
  int Accepted() const;
  // "http://127.0.0.1:<port>" + path (https with TLS).
  std::string URL(std::string_view path, std::string_view host = "127.0.0.1") const;
  std::vector<Seen> Requests() const;
  // Block until n requests have been read, or n connections closed by the server.
  void WaitForRequests(size_t n) const;
  void WaitForClosed(int n) const;

 private:
  struct state;
  std::shared_ptr<state> s_;
};

}  // namespace vesk::net::testing
