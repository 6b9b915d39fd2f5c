/*
 * Builds connections that are ready for a request: name lookup, TCP connect, an optional CONNECT
 * tunnel through a proxy, then TLS for https. Every asynchronous step follows one pattern: start
 * it, let runUntil drive the connection's loop on the caller's thread until the handler has set a
 * flag, then look at the error code. A timeout or cancellation sets a flag on the connection and
 * closes its socket, which ends the step under way, and call::failure then reports that cause
 * instead of the socket's error. The TLS context is built once, guarded by tlsMu_, and shared by
 * the dialer's connections.
 */
#include "net/internal/transport.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <dirent.h>
#include <netdb.h>
#endif
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/codec.h"
#include "base/strings.h"
#include "net/internal/trust.h"
#include "os/site_fs.h"

namespace vesk::net::internal {

namespace http = beast::http;

namespace {

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted,
// and an abandoned lookup must not hold up the interrupt that abandoned it.
struct lookupJob {
  // Guards the fields below. The requester and the thread share the job through a shared_ptr, so
  // whichever ends last frees it.
  std::mutex mu;
  asio::io_context* ioc = nullptr;  // null once the requester gave up
  bool done = false;
  int status = 0;
  std::vector<tcp::endpoint> endpoints;
};

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

#ifndef _WIN32
// Whether d holds certificates under their subject hash ("1a2b3c4d.0"),
// as c_rehash and update-ca-certificates leave them.
bool hasHashedCertificates(const std::string& d) {
  DIR* dir = ::opendir(d.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    // Ten characters at least: eight for the hash, the dot and one digit, so n[8] exists and the
    // part after the dot is not empty.
    if (n.size() >= 10 && n[8] == '.' && n.substr(0, 8).find_first_not_of(kHexLower) == n.npos &&
        n.substr(9).find_first_not_of("0123456789") == n.npos) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}
#endif

}  // namespace

std::string errText(const error_code& ec) {
  // The same event in three forms: a plain end of stream, an end where Beast expected a message,
  // and TLS ended without its closing alert.
  if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated) {
    return "the server closed the connection";
  }
  if (ec == http::error::partial_message) return "the answer was cut off: unexpected EOF";
  return lowerFirst(ec.message());
}

// Built on first use and stored in tls_ only when complete, so a failure leaves nothing behind and
// the next call tries again. The pointer stays valid as long as the dialer, since a stored context
// is not replaced.
Result<ssl::context*> dialer::tlsContext() {
  std::lock_guard lock(tlsMu_);
  if (tls_) return tls_.get();
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* s = ctx->native_handle();
  SSL_CTX_set_min_proto_version(s, TLS1_2_VERSION);
  SSL_CTX_set_verify(s, SSL_VERIFY_PEER, nullptr);
  std::string file = getenv_ ? getenv_("SSL_CERT_FILE") : "";
  std::string dirs = getenv_ ? getenv_("SSL_CERT_DIR") : "";
  // A FIFO there would hold the run until something writes to it.
  if (auto info = file.empty() ? Result<os::FileInfo>(os::FileInfo{os::FileKind::Regular}) : os::Stat(file);
      info.has_value() && info->kind != os::FileKind::Regular) {
    return Error::New(Format("loading the certificates of SSL_CERT_FILE {}: not a regular file", Quote(file)));
  }
  // A path that Stat could not read also gets here, and loading it yields the reason for the
  // message.
  if (!file.empty() && SSL_CTX_load_verify_file(s, file.c_str()) != 1) {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* why = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return Error::New(Format("loading the certificates of SSL_CERT_FILE {}: {}", Quote(file),
                             why != nullptr ? why : "no certificate found"));
  }
#ifdef _WIN32
  // Windows keeps the certificates it trusts in its own store, not in
  // files; the variables still choose files instead, as elsewhere.
  const char* const dirSeparator = ";";
  if (file.empty()) AddSystemCertificates(SSL_CTX_get_cert_store(s));
#else
  const char* const dirSeparator = ":";
  // SSL_CERT_FILE takes the place of the default bundle, not of the directories: the default
  // directory is still added below when SSL_CERT_DIR is empty.
  if (dirs.empty()) dirs = X509_get_default_cert_dir();
  if (file.empty()) {
    // Parsing the system's bundle costs some 30 ms; a hashed directory
    // holds the same certificates and is read one issuer at a time. The
    // bundle still comes in when a certificate's issuer is not found there.
    bundlePending_ = false;
    for (const std::string& d : Split(dirs, ":")) bundlePending_ = bundlePending_ || hasHashedCertificates(d);
    if (!bundlePending_) SSL_CTX_load_verify_file(s, X509_get_default_cert_file());
  }
#endif
  // OpenSSL's error queue belongs to the thread, and entries left by an optional load that failed
  // could be taken for errors of a later TLS call.
  ERR_clear_error();
  for (const std::string& d : Split(dirs, dirSeparator)) {
    if (!d.empty()) SSL_CTX_load_verify_dir(s, d.c_str());
  }
  ERR_clear_error();
  tls_ = std::move(ctx);
  return tls_.get();
}

// Returns true at most once for a dialer, as the pending flag is cleared first, and so cannot
// cause endless redials. The certificates go into the context already in use, where the next
// handshake finds them.
bool dialer::loadBundle() {
  std::lock_guard lock(tlsMu_);
  if (!tls_ || !bundlePending_) return false;
  bundlePending_ = false;
  SSL_CTX_load_verify_file(tls_->native_handle(), X509_get_default_cert_file());
  ERR_clear_error();
  return true;
}

Status dialer::lookup(call& k, connection& c, const std::string& host, const std::string& port,
                      std::vector<tcp::endpoint>& out) {
  // An address needs no lookup, nor a thread for one.
  error_code literal;
  const asio::ip::address address = asio::ip::make_address(host, literal);
  // After strtoul, rest points at the first character not read: "443" leaves it at the end, "443x"
  // at the x. An empty port also leaves it at the end, hence the separate test for that.
  char* rest = nullptr;
  const unsigned long number = std::strtoul(port.c_str(), &rest, 10);
  if (!literal && !port.empty() && *rest == '\0' && number <= 65535) {
    out = {tcp::endpoint(address, static_cast<unsigned short>(number))};
    return Ok();
  }
  // The loopback names are answered here, as browsers and curl do: a
  // minimal container or chroot may have no /etc/hosts to say so.
  if (IsLocalhostName(host) && !port.empty() && *rest == '\0' && number <= 65535) {
    const auto p = static_cast<unsigned short>(number);
    out = {tcp::endpoint(asio::ip::address_v4::loopback(), p), tcp::endpoint(asio::ip::address_v6::loopback(), p)};
    return Ok();
  }
  auto job = std::make_shared<lookupJob>();
  job->ioc = &c.ioc;
  // The lambda copies host and port, as the thread may outlive the caller's strings.
  std::thread([job, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::vector<tcp::endpoint> found;
    for (addrinfo* a = rc == 0 ? res : nullptr; a != nullptr; a = a->ai_next) {
      // The endpoint's storage, filled by memcpy below, is meant for these two families.
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      tcp::endpoint ep;
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      found.push_back(ep);
    }
    if (res != nullptr) freeaddrinfo(res);
    std::lock_guard lock(job->mu);
    job->status = rc;
    job->endpoints = std::move(found);
    // The requester clears ioc under the same mutex, so a non-null pointer means the connection
    // still exists. The posted handler needs the mutex too, so done cannot become true, and the
    // loop cannot go away, before post has returned.
    if (job->ioc != nullptr) {
      asio::post(*job->ioc, [job] {
        std::lock_guard l(job->mu);
        job->done = true;
      });
    }
  }).detach();
  c.runUntil([&] {
    // No socket operation is pending during a lookup, so closing the socket would end nothing; the
    // two flags have to be tested here.
    std::lock_guard lock(job->mu);
    return job->done || c.timedOut || c.cancelled;
  });
  std::lock_guard lock(job->mu);
  if (!job->done) {
    // From here on the thread finds null, drops its result and leaves the connection alone.
    job->ioc = nullptr;
    return k.failure(&c, "");
  }
  if (job->status != 0 || job->endpoints.empty()) {
    // A lookup that succeeds but yields no IPv4 or IPv6 address is reported like an unknown name.
    std::string why = job->status == EAI_NONAME || job->status == 0 ? "no such host"
                                                                      : lowerFirst(gai_strerror(job->status));
    return k.failure(&c, Format("dial tcp: lookup {}: {}", host, why));
  }
  out = std::move(job->endpoints);
  return Ok();
}

// Tries a second time only when handshake has just added the system's bundle. A failed TLS
// connection cannot be continued, so the whole dial is repeated, under the same deadline.
Result<std::unique_ptr<connection>> dialer::Dial(call& k, const std::string& key) {
  auto c = dialOnce(k, key);
  if (!c.has_value() && k.redial) {
    k.redial = false;
    return dialOnce(k, key);
  }
  return c;
}

Result<std::unique_ptr<connection>> dialer::dialOnce(call& k, const std::string& key) {
  auto c = std::make_unique<connection>();
  c->key = key;
  // Beast reads at most the buffer's free capacity at a time: without room
  // a large body arrives a couple of kilobytes per system call.
  c->buffer.reserve(kReadSize);
  k.arm(*c);
  // Disarms on every way out. It refers to the connection object and not to the unique_ptr, so on
  // success it works on the object already moved into the result. The caller gets a disarmed
  // connection and must arm it before a deadline or cancellation applies again.
  struct disarmer {
    call& k;
    connection& c;
    ~disarmer() { k.disarm(c); }
  } guard{k, *c};
  // A cancellation that fired before arm() found no connection to act on, so the context is asked
  // once more.
  if (k.ctx.Done()) return k.failure(c.get(), "");

  const std::string& host = k.via ? k.via->host : k.to.host;
  const std::string& port = k.via ? k.via->port : k.to.port;
  std::string hostPort = k.via ? k.via->hostPort() : k.to.hostPort();
  std::string proxyPrefix = k.via ? "proxyconnect tcp: " : "";
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(ip, static_cast<unsigned short>(std::stoi(port)));
  } else {
    Status found = lookup(k, *c, host, port, endpoints);
    if (!found) return found.error();
  }
  bool fin = false;
  asio::async_connect(c->socket, endpoints, [&](const error_code& e, const tcp::endpoint&) {
    ec = e;
    fin = true;
  });
  // Waits for the handler even after a timeout: it writes to locals of this frame, so returning
  // earlier would leave it with dangling references.
  c->runUntil([&] { return fin; });
  if (ec) return k.failure(c.get(), Format("{}dial tcp {}: {}", proxyPrefix, hostPort, errText(ec)));
  c->socket.set_option(tcp::no_delay(true), ec);

  // Plain http without a tunnel stays connected to the proxy itself. For https the tunnel must
  // come first, so that the handshake is with the target and not with the proxy.
  if (k.via && (k.to.scheme == "https" || k.tunnelAlways)) VESK_RETURN_IF_ERROR(tunnel(k, *c));
  if (k.to.scheme == "https") VESK_RETURN_IF_ERROR(handshake(k, *c));
  return c;
}

// Needs k.via to be set. Works on the bare socket, since TLS has not started yet.
Status dialer::tunnel(call& k, connection& c) {
  // CONNECT names the port even when it is the default, as in "example.com:443".
  std::string authority = k.to.hostPort();
  http::request<http::empty_body> req{http::verb::connect, authority, 11};
  req.set(http::field::host, authority);
  if (!k.via->authorization.empty()) req.set(http::field::proxy_authorization, k.via->authorization);
  error_code ec;
  bool fin = false;
  http::async_write(c.socket, req, [&](const error_code& e, size_t) {
    ec = e;
    fin = true;
  });
  c.runUntil([&] { return fin; });
  if (ec) return k.failure(&c, Format("proxyconnect tcp: {}", errText(ec)));
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body
  fin = false;
  http::async_read_header(c.socket, c.buffer, parser, [&](const error_code& e, size_t) {
    ec = e;
    fin = true;
  });
  c.runUntil([&] { return fin; });
  if (ec) return k.failure(&c, Format("proxyconnect tcp: {}", errText(ec)));
  const auto& res = parser.get();
  // Nothing may come before the server's part of the handshake.
  c.buffer.consume(c.buffer.size());
  // The same credentials would be refused again, so this failure is marked as lasting; other
  // refusals may pass.
  if (res.result_int() == 407) {
    return k.lastingFailure(&c, Format("the proxy {} refused the tunnel to {}: {} {}", k.via->hostPort(), authority,
                                       res.result_int(), std::string(res.reason())));
  }
  if (res.result_int() != 200) {
    return k.failure(&c, Format("the proxy {} refused the tunnel to {}: {} {}", k.via->hostPort(), authority,
                                res.result_int(), std::string(res.reason())));
  }
  return Ok();
}

Status dialer::handshake(call& k, connection& c) {
  VESK_ASSIGN_OR_RETURN(ssl::context * ctx, tlsContext());
  // The stream only refers to c.socket; connection declares tls after socket, so the stream is
  // destroyed first.
  c.tls = std::make_unique<ssl::stream<tcp::socket&>>(c.socket, *ctx);
  SSL* s = c.tls->native_handle();
  // Server name indication carries host names, not IP addresses.
  if (!k.to.ipLiteral) SSL_set_tlsext_host_name(s, k.to.host.c_str());
  // Owned by the SSL object: it is not freed here, and its settings hold for this connection
  // alone. They must be in place before the handshake starts.
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (k.to.ipLiteral) {
    X509_VERIFY_PARAM_set1_ip_asc(param, k.to.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, k.to.host.c_str(), 0);
  }
  error_code ec;
  bool fin = false;
  c.tls->async_handshake(ssl::stream_base::client, [&](const error_code& e) {
    ec = e;
    fin = true;
  });
  c.runUntil([&] { return fin; });
  if (!ec) return Ok();
  // Tells a rejected certificate from other failures. The value is also X509_V_OK when no
  // certificate was received, so a connection closed early gets the general message at the end.
  long verified = SSL_get_verify_result(s);
  // An issuer that was not found may be in the bundle left out so far; other verification errors
  // would not change with more certificates.
  if ((verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) &&
      loadBundle()) {
    k.redial = true;
  }
  if (verified != X509_V_OK && !k.redial) {
    return k.lastingFailure(&c, Format("tls: failed to verify the certificate of {}: {}", k.to.host,
                                       X509_verify_cert_error_string(verified)));
  }
  if (verified != X509_V_OK) {
    return k.failure(&c, Format("tls: failed to verify the certificate of {}: {}", k.to.host,
                                X509_verify_cert_error_string(verified)));
  }
  return k.failure(&c, Format("tls handshake with {}: {}", k.to.hostPort(), errText(ec)));
}

}  // namespace vesk::net::internal
