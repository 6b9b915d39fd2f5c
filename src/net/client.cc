// The HTTP client over Beast, Asio and OpenSSL. The caller's thread drives
// each request to its end: every connection has an event loop of its own,
// run only while a request uses it, so requests on different connections
// never wait for each other and nothing runs in the background.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/internal/address.h"
#include "net/internal/proxy.h"
#include "net/internal/transport.h"
#include "os/cpu.h"
#include "os/memory.h"
#include "net/websocket.h"

namespace vesk::net {

namespace {

namespace http = boost::beast::http;
namespace asio = internal::asio;
using internal::call;
using internal::canceller;
using internal::Clock;
using internal::connection;
using internal::error_code;
using internal::errText;
using internal::kReadSize;
using internal::proxy;
using internal::target;

// Go's idle connection limit: a server rarely keeps an idle connection
// longer, so an older one is more likely dead than useful.
constexpr auto kIdleTimeout = std::chrono::seconds(90);
constexpr size_t kIdlePerKey = 4;
constexpr uint32_t kHeaderLimit = 256 * 1024;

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

// Whether an idle connection still looks usable: the server has not closed
// it and sent nothing unasked. On TLS a read that completes at once means
// a close alert or stray data; one that waits means the connection is alive
// (TLS 1.3 session tickets are consumed on the way).
bool stillOpen(connection& c) {
  if (!c.socket.is_open()) return false;
  if (!c.tls) {
    // A peek that would have to wait: nothing came and the peer has not closed.
    char b;
    error_code ec;
    error_code ignored;
    const bool wasNonBlocking = c.socket.non_blocking();
    c.socket.non_blocking(true, ec);
    if (ec) return false;
    c.socket.receive(asio::buffer(&b, 1), asio::socket_base::message_peek, ec);
    c.socket.non_blocking(wasNonBlocking, ignored);
    return ec == asio::error::would_block;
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

// Bodies from this size on are asked for huge pages: below it the faults
// are few anyway, and a huge page's first touch clears 2 MiB at once.
constexpr size_t kHugeFrom = size_t(4) << 20;

// A large body's buffer is opened for reading a window at a time: the
// string clears what it opens, and the first touch of fresh memory costs
// about as much as receiving it, so that cost is spread over the time the
// answer takes to arrive instead of being paid whole before its first byte.
constexpr size_t kOpenWindow = size_t(2) << 20;

// The fresh pages of a large body made present ahead of the reads by a
// core that is idle, while this one receives and the watcher checks: the
// reads then land in memory that is already there. Only with a core to
// spare; the reads never wait for it.
class prefaulter {
 public:
  prefaulter(char* base, size_t n, size_t from, size_t idle) {
    if (n < kHugeFrom || idle < 2) return;
    thread_ = std::jthread([this, base, n, from](std::stop_token stop) {
      constexpr size_t kStep = size_t(2) << 20;
      for (size_t at = from; at < n && !stop.stop_requested(); at += kStep) {
        // Where the reads got first there is nothing left to do.
        at = std::max(at, reached_.load(std::memory_order_relaxed) + kOpenWindow);
        if (at >= n || !os::Prefault(base + at, std::min(kStep, n - at))) return;
      }
    });
  }
  void Reached(size_t at) { reached_.store(at, std::memory_order_relaxed); }

 private:
  std::atomic<size_t> reached_{0};
  std::jthread thread_;  // last: stopped and joined first
};

// The watcher of a large body on a core of its own: the reads go on while
// it looks at what has arrived, instead of waiting for it after each, so
// the body is received at the speed of the wire and watched at the same
// time. It sees the body in order and is done with it before the read
// returns, so the buffer stays the reader's.
class apartWatch {
 public:
  apartWatch(const Request& in, const Response& head, const char* base) : in_(in), head_(head), base_(base) {
    thread_ = std::jthread([this] { run(); });
  }
  ~apartWatch() { End(false); }
  apartWatch(const apartWatch&) = delete;
  apartWatch& operator=(const apartWatch&) = delete;

  void Arrived(size_t have) {
    {
      std::lock_guard lock(mu_);
      have_ = have;
    }
    wake_.notify_one();
  }
  // Waits for the watcher: with all, after it has seen everything that
  // arrived; else as soon as it is between two looks.
  void End(bool all) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      (all ? ended_ : dropped_) = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    size_t seen = 0;
    while (true) {
      size_t now;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return dropped_ || have_ > seen || ended_; });
        if (dropped_ || (ended_ && have_ == seen)) return;
        now = have_;
      }
      in_.onArrival(head_, std::string_view(base_, now));
      seen = now;
    }
  }

  const Request& in_;
  const Response& head_;
  const char* base_;
  std::mutex mu_;
  std::condition_variable wake_;
  size_t have_ = 0;
  bool ended_ = false;
  bool dropped_ = false;
  std::jthread thread_;  // last: joined first
};

// A body of known length straight into its place: one buffer of that
// size, allocated once, filled by reads as large as the open window, so
// the bytes are copied once, from the kernel, and never moved. What came
// in with the header is taken first.
template <class Stream, class Fail>
Status readSized(connection& c, Stream& s, size_t n, const Request& in, Response& out, Fail& readFailure) {
  std::string& body = out.body;
  body.reserve(n);
  if (n >= kHugeFrom) os::AdviseHugePages(body.data(), n);
  size_t have = std::min(n, c.buffer.size());
  body.resize(std::min(n, have + kOpenWindow));
  if (have > 0) std::memcpy(body.data(), c.buffer.data().data(), have);
  c.buffer.consume(have);
  // One idle core watches the body, the next one prepares its pages.
  const size_t idle = n >= kHugeFrom ? os::IdleCores() : 1;
  // Before the watcher below, so told after it has stopped.
  struct letGo {
    const Request& in;
    const Response& out;
    bool whole = false;
    ~letGo() {
      if (!whole && in.onArrival) in.onArrival(out, {});
    }
  } release{in, out};
  std::optional<apartWatch> watch;
  if (in.onArrival && in.arrivalApart && idle >= 2) watch.emplace(in, out, body.data());
  prefaulter ahead(body.data(), n, body.size(), idle - (watch ? 1 : 0));
  auto arrived = [&] {
    if (watch) {
      watch->Arrived(have);
    } else if (in.onArrival) {
      in.onArrival(out, std::string_view(body.data(), have));
    }
  };
  if (have > 0) arrived();
  while (have < n) {
    // Reserved at once: the window never moves the text.
    if (body.size() - have < kOpenWindow / 2) body.resize(std::min(n, have + kOpenWindow));
    error_code ec;
    size_t got = 0;
    bool fin = false;
    s.async_read_some(asio::buffer(body.data() + have, body.size() - have), [&](const error_code& e, size_t k) {
      ec = e;
      got = k;
      fin = true;
    });
    c.runUntil([&] { return fin; });
    have += got;
    ahead.Reached(have);
    // As the parser names a body cut short by the end of the connection.
    if (ec == asio::error::eof) ec = http::error::partial_message;
    if (ec) return readFailure(ec);
    arrived();
  }
  if (watch) watch->End(true);
  release.whole = true;
  return Ok();
}

// A body of unknown length grows by doubling, with huge pages once large.
void appendGrowing(std::string& body, std::string_view got) {
  if (body.capacity() - body.size() < got.size()) {
    size_t cap = std::max(body.capacity() * 2, body.size() + got.size());
    body.reserve(cap);
    if (cap >= kHugeFrom) os::AdviseHugePages(body.data(), cap);
  }
  body.append(got);
}

class client final : public HttpClient, public WebSocketDialer {
 public:
  explicit client(ClientOptions o) : opts_(std::move(o)), dialer_(opts_.getenv) {}
  Result<Response> Send(const Context& ctx, const Request& req) override;
  Result<std::unique_ptr<WebSocket>> OpenWebSocket(const Context& ctx, const WebSocketRequest& req) override {
    return internal::openWebSocket(dialer_, opts_, ctx, req);
  }

 private:
  Result<Response> send(const Context& ctx, const Request& req, const target& to, const std::optional<proxy>& via,
                        bool& reusedAny);
  Result<Response> exchange(call& k, connection& c, bool& keep);
  template <class Stream>
  Result<Response> exchangeOn(call& k, connection& c, Stream& s, bool& keep);
  std::unique_ptr<connection> take(const std::string& key);
  void put(std::unique_ptr<connection> c);
  void trace(const Request& req, const std::optional<proxy>& via, const Result<Response>& r, Clock::duration took,
             std::string_view prefix);

  ClientOptions opts_;
  internal::dialer dialer_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<connection>> idle_;
  std::mutex traceMu_;
};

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

template <class Stream>
Result<Response> client::exchangeOn(call& k, connection& c, Stream& s, bool& keep) {
  const Request& in = k.req;
  http::verb verb = http::string_to_verb(in.method);
  bool absolute = k.via && k.to.scheme == "http";
  // The body is sent from the caller's string, not a copy of it: a tool's
  // input may be a whole site.
  http::request<http::span_body<const char>> req;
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
  req.body() = boost::span<const char>(in.body.data(), in.body.size());
  req.prepare_payload();

  error_code ec;
  bool fin = false;
  if (!in.onSent) {
    http::async_write(s, req, [&](const error_code& e, size_t) {
      ec = e;
      fin = true;
    });
    c.runUntil([&] { return fin; });
  } else {
    // Piece by piece, so the caller hears how far a large body has gone.
    http::request_serializer<http::span_body<const char>> sr(req);
    http::async_write_header(s, sr, [&](const error_code& e, size_t) {
      ec = e;
      fin = true;
    });
    c.runUntil([&] { return fin; });
    uint64_t sent = 0;
    while (!ec && !sr.is_done()) {
      fin = false;
      http::async_write_some(s, sr, [&](const error_code& e, size_t n) {
        ec = e;
        sent += n;
        fin = true;
      });
      c.runUntil([&] { return fin; });
      if (!ec) in.onSent(sent);
    }
  }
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
    k.gotHead = true;
    Response out;
    out.status = status;
    for (const auto& f : res) out.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
    if (in.onArrival && !in.onBody) in.onArrival(out, {});
    if (auto n = parser.content_length(); n && !in.onBody && !parser.is_done()) {
      VESK_RETURN_IF_ERROR(readSized(c, s, static_cast<size_t>(*n), in, out, readFailure));
      keep = res.keep_alive() && c.buffer.size() == 0 && !wantsClose(in) && status != 101;
      return out;
    }
    if (c.piece.empty() && !parser.is_done()) c.piece.resize(kReadSize);
    while (!parser.is_done()) {
      res.body().data = c.piece.data();
      res.body().size = c.piece.size();
      fin = false;
      auto done = [&](const error_code& e, size_t) {
        ec = e;
        fin = true;
      };
      // Handed over as it arrives, a body is read as it comes, so that each
      // piece renews the bound on silence; kept whole, a buffer at a time.
      if (in.onBody) {
        http::async_read_some(s, c.buffer, parser, done);
      } else {
        http::async_read(s, c.buffer, parser, done);
      }
      c.runUntil([&] { return fin; });
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return readFailure(ec);
      std::string_view got(c.piece.data(), c.piece.size() - res.body().size);
      if (got.empty()) continue;
      if (in.onBody) {
        k.heardFrom(c);
        VESK_RETURN_IF_ERROR(in.onBody(out, got));
      } else {
        appendGrowing(out.body, got);
      }
    }
    keep = res.keep_alive() && !parser.need_eof() && c.buffer.size() == 0 && !wantsClose(in) && status != 101;
    return out;
  }
}

Result<Response> client::exchange(call& k, connection& c, bool& keep) {
  k.written = false;
  k.gotAnswer = false;
  k.gotHead = false;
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
      VESK_ASSIGN_OR_RETURN(c, dialer_.Dial(k, key));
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
