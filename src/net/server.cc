// The loopback server: one event loop on one background thread, one
// session per connection, the handler called on that thread.
#include "net/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"

namespace vesk::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr uint64_t kBodyLimit = 1 << 20;
constexpr uint32_t kHeaderLimit = 64 * 1024;

class server;

// Each pending handler holds a shared_ptr to its session, so the object outlives its removal from
// the server's set for as long as an operation refers to it. A connection goes through readHeader,
// readBody, answer and write, and back to readHeader if it is kept alive.
class session : public std::enable_shared_from_this<session> {
 public:
  session(server& s, tcp::socket sock);
  void readHeader();
  void close();
  bool busy() const { return busy_; }

 private:
  void readBody();
  void answer();
  void write(bool keep);

  server& srv_;
  tcp::socket sock_;
  // Kept across requests: a read may take in the first bytes of the next request, and the next
  // parser must find them here.
  beast::flat_buffer buf_;
  asio::steady_timer timer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  bool busy_ = false;  // between a complete header and the end of its answer
  bool closed_ = false;
};

class server final : public LoopbackServer {
 public:
  server(Handler h, ServerOptions o) : handler_(std::move(h)), opts_(o) {}
  ~server() override { Close(std::chrono::milliseconds(0)); }

  Status start() {
    error_code ec;
    tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(where.protocol(), ec);
    if (!ec) acceptor_.bind(where, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return Error::New(Format("listen tcp 127.0.0.1:0: {}", ec.message()));
    // Queued before the thread starts, because run() returns at once when it has no work.
    accept();
    thread_ = std::jthread([this] {
      ioc_.run();
      {
        std::lock_guard lock(mu_);
        finished_ = true;
      }
      cv_.notify_all();
    });
    return Ok();
  }

  int Port() const override { return port_; }

  void Close(std::chrono::milliseconds grace) override {
    // Not joinable after an earlier Close or a failed start(), so the destructor can call this in
    // either case.
    if (!thread_.joinable()) return;
    asio::post(ioc_, [this] {
      closing_ = true;
      error_code ignored;
      acceptor_.close(ignored);
      // Loops over a copy, because session::close() erases the session from sessions_.
      for (auto& s : std::vector<std::shared_ptr<session>>(sessions_.begin(), sessions_.end())) {
        // A busy session is left to send its answer and closes after it. Once the last one is gone
        // the loop runs out of work, and finished_ ends the wait below before grace is up.
        if (!s->busy()) s->close();
      }
    });
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, grace, [&] { return finished_; });
    }
    // Gives up whatever outlasted grace. A handler call already running still has to return before
    // join() does.
    ioc_.stop();
    thread_.join();
    for (auto& s : std::vector<std::shared_ptr<session>>(sessions_.begin(), sessions_.end())) s->close();
  }

  // Only on the loop's thread.
  const Handler& handler() const { return handler_; }
  const ServerOptions& options() const { return opts_; }
  bool closing() const { return closing_; }
  void forget(const std::shared_ptr<session>& s) { sessions_.erase(s); }

 private:
  void accept() {
    acceptor_.async_accept([this](const error_code& ec, tcp::socket sock) {
      if (ec) {
        if (!acceptor_.is_open()) return;
        accept();
        return;
      }
      auto s = std::make_shared<session>(*this, std::move(sock));
      sessions_.insert(s);
      s->readHeader();
      accept();
    });
  }

  Handler handler_;
  ServerOptions opts_;
  // Declared before the acceptor and the sessions: their sockets and timers belong to it, so they
  // have to be destroyed first.
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::set<std::shared_ptr<session>> sessions_;
  bool closing_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::jthread thread_;
};

session::session(server& s, tcp::socket sock) : srv_(s), sock_(std::move(sock)), timer_(sock_.get_executor()) {}

void session::close() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  sock_.shutdown(tcp::socket::shutdown_both, ignored);
  sock_.close(ignored);
  timer_.cancel();
  // Drops the server's reference. The caller must hold another one, as the handlers' self and the
  // copied list in Close do.
  srv_.forget(shared_from_this());
}

// The header limit also bounds how long an idle kept-alive connection stays.
void session::readHeader() {
  // Catches an answer written as keep-alive just before closing_ was set: Close passed over the
  // session while it was busy, so it has to end here.
  if (srv_.closing()) return close();
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  timer_.expires_after(srv_.options().headerTimeout);
  timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->close();
  });
  http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, size_t) {
    self->timer_.cancel();
    // When the timer has closed the session, this read ends with an error too, which would
    // otherwise be answered as a bad request.
    if (self->closed_) return;
    // A client that leaves between two requests gets no answer. One that ends its stream partway
    // through a header causes a different error and gets the 400 below.
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) {
      return self->close();
    }
    if (ec) {
      self->res_ = {};
      self->res_.version(11);
      self->res_.result(http::status::bad_request);
      self->res_.body() = "400 Bad Request";
      return self->write(false);
    }
    self->busy_ = true;
    self->readBody();
  });
}

void session::readBody() {
  http::async_read(sock_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->answer();
  });
}

void session::answer() {
  auto& req = parser_->get();
  ServerRequest in;
  in.method = std::string(req.method_string());
  in.target = std::string(req.target());
  for (const auto& f : req) in.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
  in.body = std::move(req.body());
  // Runs on the loop, so until it returns no other connection advances and the work posted by
  // Close has to wait.
  Response out = srv_.handler()(in);
  res_ = {};
  res_.version(11);
  res_.result(static_cast<unsigned>(out.status));
  // insert keeps repeated names where set would replace them, so two Set-Cookie headers both go
  // out.
  for (const Header& h : out.headers) res_.insert(h.name, h.value);
  res_.body() = std::move(out.body);
  write(req.keep_alive() && !srv_.closing());
}

void session::write(bool keep) {
  res_.keep_alive(keep);
  res_.prepare_payload();
  http::async_write(sock_, res_, [self = shared_from_this(), keep](const error_code& ec, size_t) {
    self->busy_ = false;
    if (self->closed_) return;
    if (ec || !keep) return self->close();
    self->readHeader();
  });
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> Listen(Handler handler, ServerOptions options) {
  auto s = std::make_unique<server>(std::move(handler), options);
  VESK_RETURN_IF_ERROR(s->start());
  return std::unique_ptr<LoopbackServer>(std::move(s));
}

}  // namespace vesk::net
