/*
 * Runs a blocking HTTP/1.1 server with one accept thread and one thread per connection. A
 * connection thread reads a request, records it, asks the script and writes the raw reply, until
 * the reply or an error ends the connection. The threads share one state, whose mutex guards the
 * counters, the recorded requests and the open descriptors, and whose condition variable announces
 * requests, closed connections and the stop. Destruction sets stopping, wakes the blocked threads
 * and then joins them.
 */
#include "net/testing/origin.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/strings.h"

namespace vesk::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Compares names without regard to ASCII case and returns the first match, or an empty string if
// there is none.
std::string Seen::Get(std::string_view name) const {
  for (const Header& h : headers) {
    if (ToLowerASCII(h.name) == ToLowerASCII(name)) return h.value;
  }
  return "";
}

// Answer(200, "ok") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nok". Extra header lines must
// each end in \r\n, or the blank line before the body is lost.
std::string Answer(int status, std::string_view body, std::string_view headers) {
  return Format("HTTP/1.1 {} X\r\nContent-Length: {}\r\n{}\r\n{}", status, body.size(), headers, body);
}

struct Origin::state {
  Script script;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<asio::ssl::context> tls;
  std::thread acceptThread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  int accepted = 0;
  int closed = 0;
  std::vector<Seen> seen;
  std::set<tcp::socket::native_handle_type> fds;
  std::vector<std::thread> workers;

  template <class Stream>
  void serve(Stream& s, int conn) {
    // Outlives the parsers, one per request, because a read may already hold the start of the next
    // request.
    beast::flat_buffer buf;
    for (int index = 0;; index++) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 << 20);
      error_code ec;
      http::read(s, buf, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      Seen in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      for (const auto& f : req) in.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
      in.body = req.body();
      in.connection = conn;
      in.index = index;
      {
        std::lock_guard lock(mu);
        seen.push_back(in);
      }
      cv.notify_all();
      // Called without the lock, so a script may call Requests(), but scripts of different
      // connections can run at the same time. The request is recorded by now, so WaitForRequests
      // may return before the reply is sent.
      Reply r = script(in);
      if (!r.raw.empty()) asio::write(s, asio::buffer(r.raw), ec);
      if (r.then == Reply::hang) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping; });
        return;
      }
      if (ec || r.then == Reply::close) return;
    }
  }

  void connection(tcp::socket sock, int conn) {
    auto fd = sock.native_handle();
    if (tls) {
      asio::ssl::stream<tcp::socket&> s(sock, *tls);
      error_code ec;
      s.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(s, conn);
    } else {
      serve(sock, conn);
    }
    {
      // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
      // number that the system has since given to another socket.
      std::lock_guard lock(mu);
      fds.erase(fd);
      error_code ignored;
      sock.close(ignored);
      closed++;
    }
    cv.notify_all();
  }

  void acceptLoop() {
    for (int conn = 0;; conn++) {
      tcp::socket sock(ioc);
      error_code ec;
      acceptor.accept(sock, ec);
      // Held from the check of stopping until the descriptor is registered: the destructor either
      // finds the connection in fds or makes this loop return, and no connection slips between the
      // two.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      accepted++;
      fds.insert(sock.native_handle());
      workers.emplace_back([this, s = std::move(sock), conn]() mutable { connection(std::move(s), conn); });
    }
  }
};

Origin::Origin(Script script, const TlsFiles* tls) : s_(std::make_shared<state>()) {
  s_->script = std::move(script);
  if (tls) {
    s_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    error_code ec;
    s_->tls->use_certificate_chain_file(tls->cert, ec);
    s_->tls->use_private_key_file(tls->key, asio::ssl::context::pem, ec);
  }
  tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  error_code ec;
  s_->acceptor.open(where.protocol(), ec);
  s_->acceptor.bind(where, ec);
  s_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The socket is already listening, so a client can connect as soon as the constructor returns,
  // even before this thread calls accept.
  s_->acceptThread = std::thread([s = s_.get()] { s->acceptLoop(); });
}

Origin::~Origin() {
  {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
    // shutdown() wakes a thread blocked in accept or read on that socket;
    // on Windows only in read, so a connection wakes the accept.
#ifdef _WIN32
    for (auto fd : s_->fds) ::shutdown(fd, SD_BOTH);
#else
    ::shutdown(s_->acceptor.native_handle(), SHUT_RDWR);
    for (auto fd : s_->fds) ::shutdown(fd, SHUT_RDWR);
#endif
  }
#ifdef _WIN32
  {
    error_code ec;
    tcp::socket wake(s_->ioc);
    wake.connect(s_->acceptor.local_endpoint(ec), ec);
  }
#endif
  // Wakes the connections whose reply was hang; they wait on the condition variable, where a
  // socket shutdown does not reach them.
  s_->cv.notify_all();
  // Joined first, because the accept thread is the one that adds to workers; after this the vector
  // no longer changes.
  s_->acceptThread.join();
  for (auto& w : s_->workers) w.join();
}

int Origin::Port() const {
  error_code ec;
  return s_->acceptor.local_endpoint(ec).port();
}

int Origin::Accepted() const {
  std::lock_guard lock(s_->mu);
  return s_->accepted;
}

std::string Origin::URL(std::string_view path, std::string_view host) const {
  return Format("{}://{}:{}{}", s_->tls ? "https" : "http", host, Port(), path);
}

std::vector<Seen> Origin::Requests() const {
  std::lock_guard lock(s_->mu);
  return s_->seen;
}

void Origin::WaitForRequests(size_t n) const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->seen.size() >= n; });
}

}  // namespace vesk::net::testing

namespace vesk::net::testing {
// The count goes up after the socket is closed, so on return at least n connections have been
// closed on the server's side. There is no time limit.
void Origin::WaitForClosed(int n) const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->closed >= n; });
}
}  // namespace vesk::net::testing
