// The sandbox's https address: a TLS front that decrypts each connection
// and relays its bytes to the plain server, so that faults, records and
// answers are the same on both addresses.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <thread>

#include "base/format.h"
#include "tls.h"

namespace vesk::sandbox {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Accepts TLS connections on the loopback address and passes their decrypted bytes to and from a
// plain TCP port. StartTlsFront loads the certificate and key, binds, queues the first accept and
// then starts the threads. Each accepted socket gets a strand and a Relay, which finishes the
// handshake, connects upstream and runs one read-then-write loop per direction. Pending handlers
// keep the relay alive through shared pointers, while the front holds weak ones, so a relay
// disappears once its loops have ended. Stop halts the io_context, joins the threads and closes
// the relays that remain.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(tcp::socket socket, ssl::context& tls, tcp::endpoint plain)
      : down_(std::move(socket), tls), up_(down_.get_executor()), plain_(plain) {}

  void Start() {
    // The upstream connection waits for the handshake, so a client that fails it never reaches the
    // plain server.
    down_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->close();
      self->up_.async_connect(self->plain_, [self](boost::system::error_code e) {
        if (e) return self->close();
        self->fromClient();
        self->fromServer();
      });
    });
  }

  void Close() { close(); }

 private:
  void fromClient() {
    down_.async_read_some(asio::buffer(a_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (ec) return self->close();
      // The next read starts after this write completes. Until then a_ must stay unchanged, and a
      // slow server thereby slows the client down.
      asio::async_write(self->up_, asio::buffer(self->a_, n), [self](boost::system::error_code e, size_t) {
        if (e) return self->close();
        self->fromClient();
      });
    });
  }

  void fromServer() {
    up_.async_read_some(asio::buffer(b_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (ec) return self->close();
      asio::async_write(self->down_, asio::buffer(self->b_, n), [self](boost::system::error_code e, size_t) {
        if (e) return self->close();
        self->fromServer();
      });
    });
  }

  // Either side ending ends both: a cut upstream connection (a fault) is
  // a cut connection for the client too.
  void close() {
    // Closing cancels the other loop's pending operation, whose handler calls this again; the
    // ignored error code makes the repeat harmless.
    boost::system::error_code ec;
    up_.close(ec);
    down_.lowest_layer().close(ec);
  }

  ssl::stream<tcp::socket> down_;
  tcp::socket up_;
  tcp::endpoint plain_;
  char a_[16384];
  char b_[16384];
};

}  // namespace

struct TlsFront::Impl {
  // First member, so destroyed last, after the acceptor that is bound to it.
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  tcp::endpoint plain;
  std::vector<std::thread> threads;
  std::vector<std::weak_ptr<Relay>> relays;
  std::mutex mu;
  bool stopped = false;

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        auto r = std::make_shared<Relay>(std::move(socket), tls, plain);
        {
          std::lock_guard lock(mu);
          // Drops entries of finished relays at each accept, so the list does not grow with every
          // connection served.
          std::erase_if(relays, [](const std::weak_ptr<Relay>& w) { return w.expired(); });
          relays.push_back(r);
        }
        r->Start();
      }
      accept();
    });
  }
};

TlsFront::TlsFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsFront::~TlsFront() { Stop(); }

// Gives the real port when 0 was asked for. Call it before Stop, since local_endpoint throws on a
// closed acceptor.
int TlsFront::Port() const { return impl_->acceptor.local_endpoint().port(); }

void TlsFront::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->ioc.stop();
  // Once the threads are joined no handler can run, so the acceptor and relays below are used
  // without the lock.
  for (auto& t : impl_->threads) t.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  for (auto& w : impl_->relays) {
    if (auto r = w.lock()) r->Close();
  }
}

Result<std::unique_ptr<TlsFront>> StartTlsFront(const std::string& certFile, const std::string& keyFile, int port,
                                               int plainPort, int threads) {
  auto impl = std::make_unique<TlsFront::Impl>();
  boost::system::error_code ec;
  impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  impl->tls.use_certificate_chain_file(certFile, ec);
  if (ec) return Error::New(Format("reading the certificate {}: {}", certFile, ec.message()));
  impl->tls.use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) return Error::New(Format("reading the key {}: {}", keyFile, ec.message()));
  auto loopback = asio::ip::make_address_v4("127.0.0.1");
  impl->plain = tcp::endpoint(loopback, static_cast<unsigned short>(plainPort));
  tcp::endpoint ep(loopback, static_cast<unsigned short>(port));
  impl->acceptor.open(ep.protocol(), ec);
  // Each step runs if the one before succeeded, so ec keeps the first failure for the message.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error::New(Format("listening on 127.0.0.1:{}: {}", port, ec.message()));
  // Queued before the threads start, because run returns at once when the io_context has no work.
  impl->accept();
  for (int i = 0; i < std::max(1, threads); ++i) impl->threads.emplace_back([io = &impl->ioc] { io->run(); });
  // The constructor is private and open to this friend function, but not to make_unique.
  return std::unique_ptr<TlsFront>(new TlsFront(std::move(impl)));
}

}  // namespace vesk::sandbox
