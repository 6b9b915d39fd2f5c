// Raw loopback connections for the tests, for what a well-behaved client
// never does (a header cut short, garbage instead of HTTP), and ports that
// refuse connections. Asio's blocking calls, so the same tests run on every
// system.
#pragma once
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::net::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; Connected() tells whether it did.
  explicit RawConnection(int port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)}, ec);
    connected_ = !ec;
  }
  bool Connected() const { return connected_; }
  // The number of bytes written.
  size_t Write(std::string_view data) {
    boost::system::error_code ec;
    return boost::asio::write(socket_, boost::asio::buffer(data.data(), data.size()), ec);
  }
  // Everything until the peer closes (or the connection breaks).
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) return out;
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
};

// A loopback port on which nothing listened a moment ago.
inline int ClosedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  boost::system::error_code ec;
  a.open(boost::asio::ip::tcp::v4(), ec);
  a.bind({boost::asio::ip::address_v4::loopback(), 0}, ec);
  return ec ? 0 : a.local_endpoint(ec).port();
}

}  // namespace vesk::net::testing
