// The HTTP client over Beast, Asio and OpenSSL. The caller's thread drives
// each request to its end: every connection has an event loop of its own,
// run only while a request uses it, so requests on different connections
// never wait for each other and nothing runs in the background.
#include <dirent.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstring>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/internal/address.h"
#include "net/internal/proxy.h"

namespace vesk::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using internal::proxy;
using internal::target;

// Go's idle connection limit: a server rarely keeps an idle connection
// longer, so an older one is more likely dead than useful.
constexpr auto kIdleTimeout = std::chrono::seconds(90);
constexpr size_t kIdlePerKey = 4;
constexpr uint32_t kHeaderLimit = 256 * 1024;
constexpr size_t kReadSize = 64 * 1024;

struct connection {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  beast::flat_buffer buffer;
  std::vector<char> piece;  // where a body arrives, piece by piece
  asio::steady_timer timer{ioc};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::string key;
  Clock::time_point idleSince;
  // Handlers left from an earlier request compare it and do nothing.
  uint64_t generation = 0;
  bool timedOut = false;
  bool cancelled = false;

  void abort() {
    error_code ignored;
    socket.close(ignored);
  }
  // Runs the loop until done() holds; the work guard keeps run_one waiting.
  template <class Pred>
  void runUntil(Pred done) {
    while (!done()) ioc.run_one();
  }
};

// Where the Context's callback, which may come from any thread, finds the
// connection in use; cleared before the request's objects go away.
struct canceller {
  std::mutex mu;
  connection* conn = nullptr;
  uint64_t generation = 0;

  void point(connection* c) {
    std::lock_guard lock(mu);
    conn = c;
    generation = c ? c->generation : 0;
  }
  void fire() {
    std::lock_guard lock(mu);
    if (conn == nullptr) return;
    asio::post(conn->ioc, [c = conn, g = generation] {
      if (c->generation != g) return;
      c->cancelled = true;
      c->abort();
    });
  }
};

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted,
// and an abandoned lookup must not hold up the interrupt that abandoned it.
struct lookupJob {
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

std::string errText(const error_code& ec) {
  if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated) {
    return "the server closed the connection";
  }
  if (ec == http::error::partial_message) return "the answer was cut off: unexpected EOF";
  return lowerFirst(ec.message());
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "Post" as Go's url.Error names the method.
std::string goMethod(std::string_view m) {
  std::string out = ToLowerASCII(m);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Whether d holds certificates under their subject hash ("1a2b3c4d.0"),
// as c_rehash and update-ca-certificates leave them.
bool hasHashedCertificates(const std::string& d) {
  DIR* dir = ::opendir(d.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n.size() >= 10 && n[8] == '.' && n.substr(0, 8).find_first_not_of("0123456789abcdef") == n.npos &&
        n.substr(9).find_first_not_of("0123456789") == n.npos) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// A line break in a header would start a header, or a request, of its own.
std::optional<std::string> badHeader(const Request& req) {
  for (const Header& h : req.headers) {
    if (h.name.empty() || h.name.find_first_of(" :\r\n\t") != std::string::npos ||
        h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return h.name;
    }
  }
  return std::nullopt;
}

bool replayable(const Request& req) {
  std::string m = ToLowerASCII(req.method);
  return req.body.empty() && (m == "get" || m == "head" || m == "options" || m == "trace");
}

bool wantsClose(const Request& req) {
  for (const Header& h : req.headers) {
    if (ToLowerASCII(h.name) == "connection" && ToLowerASCII(TrimSpace(h.value)) == "close") return true;
  }
  return false;
}

// One request on its way, across the connections it tries.
struct call {
  const Context& ctx;
  const Request& req;
  const target& to;
  const std::optional<proxy>& via;
  std::chrono::milliseconds limit;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<canceller> cancel;
  std::string prefix;  // `Post "https://host/path": `
  bool written = false;
  bool gotAnswer = false;  // any byte of an answer arrived
  bool redial = false;     // the TLS failure may pass with more certificates

  Error failure(const connection* c, std::string_view what) const {
    if (ctx.Done() || (c != nullptr && c->cancelled)) {
      Error cause = ctx.Err();
      return Error::Of(transportError{prefix + cause.Text(), written}, cause);
    }
    if (c != nullptr && c->timedOut) {
      return Error::Of(transportError{Format("{}no answer within {}: {}", prefix, internal::durationText(limit),
                                             errDeadlineExceeded.Text()),
                                      written},
                       errDeadlineExceeded);
    }
    return Error::Of(transportError{prefix + std::string(what), written});
  }

  void arm(connection& c) {
    c.generation++;
    c.timedOut = c.cancelled = false;
    c.ioc.restart();
    c.work.emplace(c.ioc.get_executor());
    if (deadline) {
      c.timer.expires_at(*deadline);
      c.timer.async_wait([&c, g = c.generation](const error_code& ec) {
        if (ec || c.generation != g) return;
        c.timedOut = true;
        c.abort();
      });
    }
    cancel->point(&c);
  }

  void disarm(connection& c) {
    cancel->point(nullptr);
    c.generation++;  // a cancellation posted just now finds nothing to do
    c.timer.cancel();
    c.work.reset();
    c.ioc.restart();
    c.ioc.poll();
  }
};

// Whether an idle connection still looks usable: the server has not closed
// it and sent nothing unasked. On TLS a read that completes at once means
// a close alert or stray data; one that waits means the connection is alive
// (TLS 1.3 session tickets are consumed on the way).
bool stillOpen(connection& c) {
  if (!c.socket.is_open()) return false;
  if (!c.tls) {
    char b;
    ssize_t n = ::recv(c.socket.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  bool done = false;
  char b;
  c.ioc.restart();
  c.tls->async_read_some(asio::buffer(&b, 1), [&](const error_code&, size_t) { done = true; });
  c.ioc.poll();
  if (done) return false;
  error_code ignored;
  c.socket.cancel(ignored);
  c.ioc.restart();
  while (!done) c.ioc.run_one();
  return true;
}

class client final : public HttpClient {
 public:
  explicit client(ClientOptions o) : opts_(std::move(o)) {}
  Result<Response> Send(const Context& ctx, const Request& req) override;

 private:
  Result<Response> send(const Context& ctx, const Request& req, const target& to, const std::optional<proxy>& via,
                        bool& reusedAny);
  Result<std::unique_ptr<connection>> dial(call& k, const std::string& key);
  Result<std::unique_ptr<connection>> dialOnce(call& k, const std::string& key);
  Status lookup(call& k, connection& c, const std::string& host, const std::string& port,
                std::vector<tcp::endpoint>& out);
  Status tunnel(call& k, connection& c);
  Status handshake(call& k, connection& c);
  Result<Response> exchange(call& k, connection& c, bool& keep);
  template <class Stream>
  Result<Response> exchangeOn(call& k, connection& c, Stream& s, bool& keep);
  Result<ssl::context*> tlsContext();
  // Adds the system's bundle when it was left out; false if it is in.
  bool loadBundle();
  std::unique_ptr<connection> take(const std::string& key);
  void put(std::unique_ptr<connection> c);
  void trace(const Request& req, const std::optional<proxy>& via, const Result<Response>& r, Clock::duration took,
             std::string_view prefix);

  ClientOptions opts_;
  std::mutex tlsMu_;
  std::unique_ptr<ssl::context> tls_;
  bool bundlePending_ = false;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<connection>> idle_;
  std::mutex traceMu_;
};

Result<ssl::context*> client::tlsContext() {
  std::lock_guard lock(tlsMu_);
  if (tls_) return tls_.get();
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* s = ctx->native_handle();
  SSL_CTX_set_min_proto_version(s, TLS1_2_VERSION);
  SSL_CTX_set_verify(s, SSL_VERIFY_PEER, nullptr);
  std::string file = opts_.getenv ? opts_.getenv("SSL_CERT_FILE") : "";
  std::string dirs = opts_.getenv ? opts_.getenv("SSL_CERT_DIR") : "";
  if (dirs.empty()) dirs = X509_get_default_cert_dir();
  if (file.empty()) {
    // Parsing the system's bundle costs some 30 ms; a hashed directory
    // holds the same certificates and is read one issuer at a time. The
    // bundle still comes in when a certificate's issuer is not found there.
    bundlePending_ = false;
    for (const std::string& d : Split(dirs, ":")) bundlePending_ = bundlePending_ || hasHashedCertificates(d);
    if (!bundlePending_) SSL_CTX_load_verify_file(s, X509_get_default_cert_file());
    ERR_clear_error();
  } else if (SSL_CTX_load_verify_file(s, file.c_str()) != 1) {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* why = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return Error::New(Format("loading the certificates of SSL_CERT_FILE {}: {}", Quote(file),
                             why != nullptr ? why : "no certificate found"));
  }
  for (const std::string& d : Split(dirs, ":")) {
    if (!d.empty()) SSL_CTX_load_verify_dir(s, d.c_str());
  }
  ERR_clear_error();
  tls_ = std::move(ctx);
  return tls_.get();
}

bool client::loadBundle() {
  std::lock_guard lock(tlsMu_);
  if (!tls_ || !bundlePending_) return false;
  bundlePending_ = false;
  SSL_CTX_load_verify_file(tls_->native_handle(), X509_get_default_cert_file());
  ERR_clear_error();
  return true;
}

std::unique_ptr<connection> client::take(const std::string& key) {
  std::vector<std::unique_ptr<connection>> dead;
  std::unique_ptr<connection> found;
  {
    std::lock_guard lock(poolMu_);
    auto now = Clock::now();
    for (size_t i = idle_.size(); i-- > 0;) {
      if (now - idle_[i]->idleSince > kIdleTimeout) {
        dead.push_back(std::move(idle_[i]));
        idle_.erase(idle_.begin() + static_cast<long>(i));
      } else if (!found && idle_[i]->key == key) {
        found = std::move(idle_[i]);
        idle_.erase(idle_.begin() + static_cast<long>(i));
      }
    }
  }
  if (found && !stillOpen(*found)) found.reset();
  return found;
}

void client::put(std::unique_ptr<connection> c) {
  c->idleSince = Clock::now();
  std::unique_ptr<connection> dropped;
  std::lock_guard lock(poolMu_);
  size_t same = 0, oldest = idle_.size();
  for (size_t i = 0; i < idle_.size(); i++) {
    if (idle_[i]->key != c->key) continue;
    if (same++ == 0) oldest = i;
  }
  if (same >= kIdlePerKey) {
    dropped = std::move(idle_[oldest]);
    idle_.erase(idle_.begin() + static_cast<long>(oldest));
  }
  idle_.push_back(std::move(c));
}

Status client::lookup(call& k, connection& c, const std::string& host, const std::string& port,
                      std::vector<tcp::endpoint>& out) {
  auto job = std::make_shared<lookupJob>();
  job->ioc = &c.ioc;
  std::thread([job, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::vector<tcp::endpoint> found;
    for (addrinfo* a = rc == 0 ? res : nullptr; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      tcp::endpoint ep;
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      found.push_back(ep);
    }
    if (res != nullptr) freeaddrinfo(res);
    std::lock_guard lock(job->mu);
    job->status = rc;
    job->endpoints = std::move(found);
    if (job->ioc != nullptr) {
      asio::post(*job->ioc, [job] {
        std::lock_guard l(job->mu);
        job->done = true;
      });
    }
  }).detach();
  c.runUntil([&] {
    std::lock_guard lock(job->mu);
    return job->done || c.timedOut || c.cancelled;
  });
  std::lock_guard lock(job->mu);
  if (!job->done) {
    job->ioc = nullptr;
    return k.failure(&c, "");
  }
  if (job->status != 0 || job->endpoints.empty()) {
    std::string why = job->status == EAI_NONAME || job->status == 0 ? "no such host"
                                                                      : lowerFirst(gai_strerror(job->status));
    return k.failure(&c, Format("dial tcp: lookup {}: {}", host, why));
  }
  out = std::move(job->endpoints);
  return Ok();
}

Result<std::unique_ptr<connection>> client::dial(call& k, const std::string& key) {
  auto c = dialOnce(k, key);
  if (!c.has_value() && k.redial) {
    k.redial = false;
    return dialOnce(k, key);
  }
  return c;
}

Result<std::unique_ptr<connection>> client::dialOnce(call& k, const std::string& key) {
  auto c = std::make_unique<connection>();
  c->key = key;
  // Beast reads at most the buffer's free capacity at a time: without room
  // a large body arrives a couple of kilobytes per system call.
  c->buffer.reserve(kReadSize);
  k.arm(*c);
  struct disarmer {
    call& k;
    connection& c;
    ~disarmer() { k.disarm(c); }
  } guard{k, *c};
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
  c->runUntil([&] { return fin; });
  if (ec) return k.failure(c.get(), Format("{}dial tcp {}: {}", proxyPrefix, hostPort, errText(ec)));
  c->socket.set_option(tcp::no_delay(true), ec);

  if (k.to.scheme == "https") {
    if (k.via) VESK_RETURN_IF_ERROR(tunnel(k, *c));
    VESK_RETURN_IF_ERROR(handshake(k, *c));
  }
  return c;
}

Status client::tunnel(call& k, connection& c) {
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
  if (res.result_int() != 200) {
    return k.failure(&c, Format("the proxy {} refused the tunnel to {}: {} {}", k.via->hostPort(), authority,
                                res.result_int(), std::string(res.reason())));
  }
  return Ok();
}

Status client::handshake(call& k, connection& c) {
  VESK_ASSIGN_OR_RETURN(ssl::context * ctx, tlsContext());
  c.tls = std::make_unique<ssl::stream<tcp::socket&>>(c.socket, *ctx);
  SSL* s = c.tls->native_handle();
  if (!k.to.ipLiteral) SSL_set_tlsext_host_name(s, k.to.host.c_str());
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
  long verified = SSL_get_verify_result(s);
  if ((verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) &&
      loadBundle()) {
    k.redial = true;
  }
  if (verified != X509_V_OK) {
    return k.failure(&c, Format("tls: failed to verify the certificate of {}: {}", k.to.host,
                                X509_verify_cert_error_string(verified)));
  }
  return k.failure(&c, Format("tls handshake with {}: {}", k.to.hostPort(), errText(ec)));
}

template <class Stream>
Result<Response> client::exchangeOn(call& k, connection& c, Stream& s, bool& keep) {
  const Request& in = k.req;
  http::verb verb = http::string_to_verb(in.method);
  bool absolute = k.via && k.to.scheme == "http";
  http::request<http::string_body> req;
  req.version(11);
  if (verb == http::verb::unknown) {
    req.method_string(in.method);
  } else {
    req.method(verb);
  }
  req.target(absolute ? k.to.absolute() : k.to.resource);
  for (const Header& h : in.headers) req.insert(h.name, h.value);
  if (req.find(http::field::host) == req.end()) req.set(http::field::host, k.to.authority());
  if (absolute && !k.via->authorization.empty()) req.set(http::field::proxy_authorization, k.via->authorization);
  req.body() = in.body;
  req.prepare_payload();

  error_code ec;
  bool fin = false;
  http::async_write(s, req, [&](const error_code& e, size_t) {
    ec = e;
    fin = true;
  });
  c.runUntil([&] { return fin; });
  if (ec) return k.failure(&c, Format("writing the request: {}", errText(ec)));
  k.written = true;

  for (;;) {
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(in.maxBody);
    if (verb == http::verb::head) parser.skip(true);
    size_t before = c.buffer.size();
    auto readFailure = [&](const error_code& e) -> Error {
      if (e == http::error::body_limit) return Error::Of(bodyTooLargeError{in.maxBody});
      if (e == http::error::header_limit) {
        return k.failure(&c, Format("the answer's header is larger than {} KiB", kHeaderLimit / 1024));
      }
      return k.failure(&c, Format("reading the answer: {}", errText(e)));
    };
    fin = false;
    http::async_read_header(s, c.buffer, parser, [&](const error_code& e, size_t) {
      ec = e;
      fin = true;
    });
    c.runUntil([&] { return fin; });
    if (parser.got_some() || c.buffer.size() > before) k.gotAnswer = true;
    if (ec) return readFailure(ec);
    auto& res = parser.get();
    int status = res.result_int();
    // Interim answers (100 Continue, 103 Early Hints) precede the real one.
    if (status >= 100 && status < 200 && status != 101) continue;
    Response out;
    out.status = status;
    for (const auto& f : res) out.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
    if (auto n = parser.content_length(); n && !in.onBody) out.body.reserve(*n);
    if (c.piece.empty() && !parser.is_done()) c.piece.resize(kReadSize);
    while (!parser.is_done()) {
      res.body().data = c.piece.data();
      res.body().size = c.piece.size();
      fin = false;
      http::async_read(s, c.buffer, parser, [&](const error_code& e, size_t) {
        ec = e;
        fin = true;
      });
      c.runUntil([&] { return fin; });
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return readFailure(ec);
      std::string_view got(c.piece.data(), c.piece.size() - res.body().size);
      if (got.empty()) continue;
      if (in.onBody) {
        VESK_RETURN_IF_ERROR(in.onBody(out, got));
      } else {
        out.body.append(got);
      }
    }
    keep = res.keep_alive() && !parser.need_eof() && c.buffer.size() == 0 && !wantsClose(in) && status != 101;
    return out;
  }
}

Result<Response> client::exchange(call& k, connection& c, bool& keep) {
  k.written = false;
  k.gotAnswer = false;
  keep = false;
  k.arm(c);
  Result<Response> r = k.ctx.Done() ? Result<Response>(k.failure(&c, ""))
                       : c.tls      ? exchangeOn(k, c, *c.tls, keep)
                                    : exchangeOn(k, c, c.socket, keep);
  k.disarm(c);
  return r;
}

Result<Response> client::send(const Context& ctx, const Request& req, const target& to,
                              const std::optional<proxy>& via, bool& reusedAny) {
  std::chrono::milliseconds limit = req.timeout.value_or(opts_.timeout);
  call k{ctx, req, to, via, limit, std::nullopt, std::make_shared<canceller>(),
         Format("{} {}: ", goMethod(req.method), Quote(internal::redactURL(req.url)))};
  if (limit.count() > 0) k.deadline = Clock::now() + limit;
  auto sub = ctx.OnDone([c = k.cancel] { c->fire(); });
  if (ctx.Done()) return k.failure(nullptr, "");

  std::string key = to.scheme + "://" + to.hostPort() + (via ? "|" + via->hostPort() + "|" + via->authorization : "");
  // A kept-alive connection that the server dropped while it was idle fails
  // before any answer; such a request goes out once more on a new one when
  // that is safe: nothing was written, or the request can be repeated.
  for (int attempt = 0;; attempt++) {
    std::unique_ptr<connection> c = attempt == 0 ? take(key) : nullptr;
    bool reused = c != nullptr;
    reusedAny = reusedAny || reused;
    if (!c) {
      VESK_ASSIGN_OR_RETURN(c, dial(k, key));
    }
    bool keep = false;
    Result<Response> r = exchange(k, *c, keep);
    if (r.has_value()) {
      if (keep) put(std::move(c));
      return r;
    }
    bool stale = reused && !ctx.Done() && !c->timedOut && !r.error().As<bodyTooLargeError>() &&
                 (!k.written || (replayable(req) && !k.gotAnswer));
    if (!stale) return r;
  }
}

Result<Response> client::Send(const Context& ctx, const Request& req) {
  auto start = Clock::now();
  std::string prefix = Format("{} {}: ", goMethod(req.method), Quote(internal::redactURL(req.url)));
  std::optional<proxy> via;
  bool reused = false;
  Result<Response> r = [&]() -> Result<Response> {
    if (auto bad = badHeader(req)) return Error::New(Format("{}invalid header {}", prefix, Quote(*bad)));
    auto to = internal::parseTarget(req.url);
    if (!to) return Error::Wrap(prefix + to.error().Text(), to.error());
    auto p = internal::proxyFor(opts_.getenv, *to, opts_.proxyLoopback);
    if (!p) return Error::Wrap(prefix + p.error().Text(), p.error());
    via = *p;
    return send(ctx, req, *to, via, reused);
  }();
  if (opts_.trace != nullptr) trace(req, via, r, Clock::now() - start, prefix);
  return r;
}

void client::trace(const Request& req, const std::optional<proxy>& via, const Result<Response>& r,
                   Clock::duration took, std::string_view prefix) {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::string line = Format("[api] {} {}", upper(req.method), internal::redactURL(req.url));
  if (via) line += " via proxy " + via->hostPort();
  if (r.has_value()) {
    line += Format(" -> {} ({} ms)\n", r->status, ms);
  } else {
    std::string_view text = r.error().Text();
    if (HasPrefix(text, prefix)) text.remove_prefix(prefix.size());
    line += Format(" -> error: {} ({} ms)\n", text, ms);
  }
  std::lock_guard lock(traceMu_);
  *opts_.trace << line << std::flush;
}

}  // namespace

std::unique_ptr<HttpClient> NewClient(ClientOptions options) { return std::make_unique<client>(std::move(options)); }

}  // namespace vesk::net
