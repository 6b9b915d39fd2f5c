// The sandbox's HTTP server (Beast over Asio): connections on a pool of
// threads, one strand each, faults applied before and after a request is
// read, canned replies, the record of every request, and the control
// endpoints under /_sandbox/ for scripts that drive the program.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <deque>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "internal.h"
#include "terminal.h"
#include "tls.h"

namespace vesk::sandbox {

// Serves sandbox HTTP traffic by running each accepted socket as a Session that loops through
// waiting, reading, answering and writing. Before and after the read, the session asks
// Server::Impl for a matching fault; a request that still needs an answer gets a canned reply if
// one matches, and otherwise goes to the Platform. Faults, replies, records and connection lists
// sit in Impl under one mutex, since pool threads, terminal threads and callers of Server use them
// at once. A normal request is recorded before it is answered and gets its status later through a
// sequence number. Stop must join the pool threads before it touches the acceptor or the sessions.
extern const char kSampleCatalog[];

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Requests under this prefix meet no faults or canned replies and are not recorded, so a "*" fault
// cannot lock out the script that has to clear it.
constexpr std::string_view kControl = "/_sandbox/";
// 512 MiB. The parser reports a larger body as a read error, and onRead then closes the connection
// without a record.
constexpr size_t kBodyLimit = size_t(512) << 20;

// Expects a path without its query. A tool target is compared with what follows the 14 characters
// of "/api/v1/tools/", so "list_apps" matches "/api/v1/tools/list_apps". The HTTP method is not
// looked at here; RequestsTo adds that check itself.
bool matches(std::string_view target, std::string_view path) {
  if (target == "*") return true;
  if (HasPrefix(target, "/")) return target == path;
  return HasPrefix(path, "/api/v1/tools/") && path.substr(14) == target;
}

// The two moments at which a session looks for a fault: after peeking at the request line, and
// once the whole request is parsed.
enum class Stage { BeforeRead, AfterRead };

// takeFault skips faults of the other stage, so a queued drop-after does not hold back a
// drop-before for the same target.
Stage stageOf(Fault::Kind k) { return k == Fault::Kind::DropBeforeRead ? Stage::BeforeRead : Stage::AfterRead; }

const char* faultName(Fault::Kind k) {
  switch (k) {
    case Fault::Kind::Status: return "status";
    case Fault::Kind::DropBeforeRead: return "drop-before";
    case Fault::Kind::DropAfterRead: return "drop-after";
    case Fault::Kind::Delay: return "delay";
    case Fault::Kind::Hang: return "hang";
    case Fault::Kind::Mute: return "mute";
    case Fault::Kind::Cut: return "cut";
  }
  return "";
}

// A body given with the fault is sent as it stands; otherwise a problem document is built from the
// status. The Retry-After header is added in both cases.
HttpResponse faultResponse(const Fault& f, std::string_view path) {
  HttpResponse r;
  r.status = f.status;
  if (!f.body.empty()) {
    r.body = f.body;
    r.Set("Content-Type", f.contentType.empty() ? "application/problem+json" : f.contentType);
  } else {
    // Statuses other than 429 and 503 share one code, so 500 and 502 both give "server_error".
    std::string code = f.status == 429 ? "rate_limited" : f.status == 503 ? "unavailable" : "server_error";
    Json doc = ProblemDoc(f.status, code, Format("the sandbox was told to answer {} with {}", path, f.status));
    // The emptiness test is needed because all_of is true for an empty range. "2" becomes a number
    // in the document as well as the header, while an HTTP date goes into the header alone.
    if (!f.retryAfter.empty() && std::all_of(f.retryAfter.begin(), f.retryAfter.end(), ::isdigit)) {
      doc.Set("retryAfter", Json::Number(f.retryAfter));
    }
    r.body = doc.Dump();
    r.Set("Content-Type", "application/problem+json");
  }
  if (!f.retryAfter.empty()) r.Set("Retry-After", f.retryAfter);
  return r;
}

Json recordJson(const RecordedRequest& r) {
  Json headers = Json::Object();
  // Appending to the member list keeps the headers in the order received, and a header sent twice
  // appears twice.
  for (const auto& [k, v] : r.headers) headers.Members().emplace_back(k, Json(v));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count();
  return Json::Object({{"method", r.method},
                       {"target", r.target},
                       {"headers", headers},
                       {"body", r.body},
                       {"timeMs", int64_t(ms)},
                       {"status", r.status},
                       {"fault", r.fault}});
}

}  // namespace

class Session;

// State shared by the Server methods, the pool threads and the sessions. Member order matters:
// platform is built from options, and the acceptor needs ioc to exist before it and to outlive it.
struct Server::Impl {
  Options options;
  Platform platform;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  int port = 0;
  // Set once by Stop; it makes a second Stop return at once and keeps a failing accept from being
  // started again.
  std::atomic<bool> stopped{false};
  // Null without TLS; Address() chooses between http and https by it.
  std::unique_ptr<TlsFront> tls;

  struct PendingFault {
    std::string target;
    Fault fault;
    int remaining;  // -1: every request
  };
  struct Canned {
    std::string target;
    int status;
    std::string body, contentType;
    int remaining;  // -1: until cleared
  };
  // Guards the lists and the counter below. It is mutable so that const readers such as Requests()
  // can lock it. Platform calls in these methods are made without holding it.
  mutable std::mutex mu;
  std::deque<PendingFault> faults;
  std::vector<Canned> replies;
  std::vector<RecordedRequest> records;
  // Runs parallel to records: recordSeq[i] is the sequence number of records[i], so the two must
  // grow and be cleared together under one lock.
  std::vector<uint64_t> recordSeq;
  // Keeps counting when the records are cleared. A request still in progress then finds no entry
  // for its old number, instead of writing its status into a newer request.
  uint64_t nextSeq = 0;
  // Weak pointers, because a session is kept alive by its own pending handler; this list just lets
  // Stop reach the sessions that are left.
  std::vector<std::weak_ptr<Session>> sessions;
  std::vector<std::unique_ptr<TerminalSession>> terminals;

  explicit Impl(Options o) : options(std::move(o)), platform(options), ioc(std::max(1, options.threads)), acceptor(ioc) {}

  // Takes the first fault in the order added that fits both the stage and the path, and uses up
  // one of its counts.
  std::optional<Fault> takeFault(Stage stage, std::string_view path) {
    if (HasPrefix(path, kControl)) return std::nullopt;
    std::lock_guard lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (stageOf(it->fault.kind) != stage || !matches(it->target, path)) continue;
      // Copied before the erase below, which destroys the list entry.
      Fault f = it->fault;
      // With a count of 2, the first request leaves 1 and the second reaches 0 and erases the
      // entry. A value of -1 fails the first test, so it is neither counted down nor removed.
      if (it->remaining > 0 && --it->remaining == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // The first matching entry wins, so a "*" reply added earlier hides a later one for a particular
  // tool.
  std::optional<HttpResponse> takeReply(std::string_view path) {
    std::lock_guard lock(mu);
    for (auto it = replies.begin(); it != replies.end(); ++it) {
      if (!matches(it->target, path)) continue;
      HttpResponse r;
      r.status = it->status;
      r.body = it->body;
      if (!it->contentType.empty()) r.Set("Content-Type", it->contentType);
      if (it->remaining > 0 && --it->remaining == 0) replies.erase(it);
      return r;
    }
    return std::nullopt;
  }

  // Returns the number by which finish and appendBody find the record again; an index would go
  // stale when the records are cleared.
  uint64_t record(RecordedRequest r) {
    std::lock_guard lock(mu);
    records.push_back(std::move(r));
    recordSeq.push_back(nextSeq);
    return nextSeq++;
  }

  // Fills in the outcome of a recorded request. An empty fault leaves the field alone, and a
  // number whose record has been cleared is ignored.
  void finish(uint64_t seq, int status, std::string fault) {
    std::lock_guard lock(mu);
    // Searches from the newest entry, where a request in progress is most likely to be. The test
    // comes before the decrement, so with three records i takes the values 2, 1 and 0 without
    // wrapping below zero.
    for (size_t i = recordSeq.size(); i-- > 0;) {
      if (recordSeq[i] != seq) continue;
      records[i].status = status;
      if (!fault.empty()) records[i].fault = std::move(fault);
      return;
    }
  }

  // The body of a terminal session's record: its text messages, one a line.
  void appendBody(uint64_t seq, std::string_view text) {
    std::lock_guard lock(mu);
    for (size_t i = recordSeq.size(); i-- > 0;) {
      if (recordSeq[i] != seq) continue;
      // The separator goes between messages, so the first one starts the body without a leading
      // newline.
      if (!records[i].body.empty()) records[i].body += "\n";
      records[i].body.append(text);
      return;
    }
  }

  void startTerminal(tcp::socket socket, http::request<http::string_body> req, TerminalFault fault, uint64_t seq) {
    // The callback holds a bare pointer to this Impl, so the terminal has to end before Impl is
    // destroyed; Stop aborts the ones kept here.
    keepStream(ServeTerminal(std::move(socket), {}, std::move(req), fault,
                             [this, seq](std::string_view text) { appendBody(seq, text); }));
  }

  // Keeps a connection that a thread of its own serves, until Stop.
  void keepStream(std::unique_ptr<TerminalSession> t) {
    // Declared before the lock so that ended sessions are destroyed after the mutex is released. A
    // destructor waiting for its thread under the lock could deadlock with that thread's
    // appendBody.
    std::vector<std::unique_ptr<TerminalSession>> ended;
    std::lock_guard lock(mu);
    for (auto& old : terminals) {
      if (old && old->Done()) ended.push_back(std::move(old));
    }
    // Drops the slots that the loop above emptied by moving their pointers out.
    std::erase(terminals, nullptr);
    terminals.push_back(std::move(t));
  }

  HttpResponse control(const HttpRequest& req);
  void accept();
};

namespace {

// Status stays 0 and fault stays empty until finish sets them, which is how a request still being
// served shows up in the records.
RecordedRequest recordOf(const HttpRequest& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  r.headers = req.headers;
  r.body = req.body;
  r.time = std::chrono::system_clock::now();
  r.authorization = req.Header("Authorization");
  r.ifNoneMatch = req.Header("If-None-Match");
  r.userAgent = req.Header("User-Agent");
  r.contentType = req.Header("Content-Type");
  r.accept = req.Header("Accept");
  return r;
}

}  // namespace

// One client connection, handling one request at a time: the next read starts after the previous
// answer is written, so the members can hold per-request state. It must be owned by a shared_ptr,
// since pending handlers capture shared_from_this(); when none is left, the session is destroyed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& impl, tcp::socket socket)
      : impl_(impl), stream_(std::move(socket)), timer_(stream_.get_executor()) {}

  void Run() { waitForRequest(); }

  // Only called once the server's threads have ended.
  void Abort() {
    boost::system::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  void waitForRequest() {
    // Bytes read past the previous request already sit in buffer_, and the socket might not become
    // readable again for them, so parsing starts at once.
    if (buffer_.size() > 0) return read();
    // Waits for readability without taking data, which leaves the request in the socket for a
    // drop-before fault to discard.
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](boost::system::error_code ec) { self->onReadable(ec); });
  }

  void onReadable(boost::system::error_code ec) {
    if (ec) return close();
    char head[4096];
    // The peek leaves the bytes queued, so read() still sees the whole request. A count of zero
    // means the client closed its side.
    size_t n = stream_.socket().receive(asio::buffer(head), tcp::socket::message_peek, ec);
    if (ec || n == 0) return close();
    std::string_view line(head, n);
    line = line.substr(0, line.find("\r\n"));
    // For "GET /oauth/token HTTP/1.1", sp1 is 3 and sp2 is 16, so the target is the 12 characters
    // from position 4. Without a first space, the target is empty.
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string method(line.substr(0, sp1));
    std::string target = sp1 == std::string_view::npos ? "" : std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (auto fault = impl_.takeFault(Stage::BeforeRead, PathOf(target))) {
      // Recorded here because onRead is not reached for this request. Headers and body stay empty
      // and the status stays 0.
      RecordedRequest r;
      r.method = method;
      r.target = target;
      r.time = std::chrono::system_clock::now();
      r.fault = faultName(fault->kind);
      impl_.record(std::move(r));
      return reset();
    }
    read();
  }

  void read() {
    // A Beast parser handles a single message, so each request gets a new one; buffer_ carries
    // over any bytes that follow.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onRead(ec); });
  }

  // Sorts a parsed request in a fixed order: the byte stream, control endpoints, the record,
  // after-read faults, then the normal answer. An error here includes the client closing an idle
  // connection.
  void onRead(boost::system::error_code ec) {
    if (ec) return close();
    http::request<http::string_body> msg = parser_->release();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // A refused handshake can leave this set on a kept-alive connection, and the next request
    // would then be taken for a terminal.
    upgrade_.reset();
    // Copied before the body is moved out of msg on the next line, because the terminal needs the
    // complete handshake request.
    if (IsTerminalPath(PathOf(req.target)) && beast::websocket::is_upgrade(msg)) upgrade_ = msg;
    req.body = std::move(msg.body());
    keepAlive_ = msg.keep_alive();
    head_ = req.method == "HEAD";
    std::string path = PathOf(req.target);
    if (path == "/_sandbox/bytes" && req.method == "GET") {
      uint64_t n = std::strtoull(FormGet(QueryOf(req.target), "n").c_str(), nullptr, 10);
      // The socket moves to the stream and this session starts nothing further, so it ends when
      // the handler returns.
      return impl_.keepStream(ServeBytes(stream_.release_socket(), n));
    }
    if (HasPrefix(path, kControl)) {
      // Without this, respond would write the control answer's status into the record of the
      // previous request on the same connection.
      seq_.reset();
      return respond(impl_.control(req), "");
    }
    // Recorded before the fault is applied, so a test can see a hanging or delayed request while
    // the client is still waiting.
    seq_ = impl_.record(recordOf(req));
    std::optional<Fault> fault = impl_.takeFault(Stage::AfterRead, path);
    if (!fault) return serve(req, "");
    switch (fault->kind) {
      case Fault::Kind::Status:
        return respond(faultResponse(*fault, path), "status");
      case Fault::Kind::DropAfterRead:
        impl_.finish(*seq_, 0, "drop-after");
        return close();
      case Fault::Kind::Hang:
        impl_.finish(*seq_, 0, "hang");
        return hold();
      case Fault::Kind::Delay:
        // req is local to this handler, so it moves into a member that lives until the timer
        // fires.
        request_ = std::move(req);
        timer_.expires_after(fault->delay);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code e) {
          if (e) return self->close();
          self->serve(self->request_, "delay");
        });
        return;
      case Fault::Kind::Mute:
        // Mute and Cut act on terminal sessions. On another request serve ignores the terminal
        // fault and answers normally, though the record still names it.
        return serve(req, "mute", TerminalFault::Mute);
      case Fault::Kind::Cut:
        return serve(req, "cut", TerminalFault::Cut);
      // takeFault does not return this kind for the AfterRead stage; the case keeps the switch
      // complete.
      case Fault::Kind::DropBeforeRead:
        break;
    }
    serve(req, "");
  }

  // The answer, or for an accepted terminal handshake the session, which
  // takes the connection over.
  void serve(const HttpRequest& req, std::string fault, TerminalFault terminalFault = TerminalFault::None) {
    if (!upgrade_) return respond(answer(req), std::move(fault));
    // Looked up before authorization, so a canned answer can stand in for the handshake whatever
    // token was sent.
    if (auto canned = impl_.takeReply(PathOf(req.target))) {
      cannedReply_ = true;
      return respond(*canned, std::move(fault));
    }
    if (auto refusal = impl_.platform.AuthorizeTerminal(req)) return respond(*refusal, std::move(fault));
    // The 101 is recorded before the socket is handed over, so it is in place before the
    // terminal's messages are added to the record.
    impl_.finish(*seq_, 101, std::move(fault));
    auto upgrade = std::move(*upgrade_);
    upgrade_.reset();
    impl_.startTerminal(stream_.release_socket(), std::move(upgrade), terminalFault, *seq_);
  }

  // A canned reply comes before the platform, which then does not see the request. cannedReply_
  // tells respond to record "reply" as the fault.
  HttpResponse answer(const HttpRequest& req) {
    if (auto canned = impl_.takeReply(PathOf(req.target))) {
      cannedReply_ = true;
      return *canned;
    }
    cannedReply_ = false;
    return impl_.platform.Handle(req);
  }

  // The status line and headers of every answer.
  template <class Body>
  static void head(http::response<Body>& res, const HttpResponse& r) {
    res.result(static_cast<unsigned>(r.status));
    res.version(11);
    res.set(http::field::server, "vesk-sandbox");
    // Set after the default Server header, so a header of that name in the answer replaces it.
    for (auto& [k, v] : r.headers) res.set(k, v);
  }

  // Picks the way to send: piece by piece for a stream, without copying for a shared body, and
  // otherwise from a string. A fault already named takes precedence over "reply", so a delayed
  // canned answer is recorded as "delay".
  void respond(HttpResponse r, std::string fault) {
    if (fault.empty() && cannedReply_) fault = "reply";
    cannedReply_ = false;
    if (r.stream && !head_) return respondStreamed(std::move(r), std::move(fault));
    if (r.shared && !head_) return respondShared(std::move(r), std::move(fault));
    if (r.shared) r.body = *r.shared;
    // async_write uses the message after this method returns, so the handler shares ownership of
    // it.
    auto res = std::make_shared<http::response<http::string_body>>();
    head(*res, r);
    res->body() = std::move(r.body);
    res->keep_alive(keepAlive_);
    // Computes Content-Length from the body, which is why the body is cleared for HEAD only
    // afterwards: the client gets the length without the content.
    res->prepare_payload();
    if (head_) res->body().clear();
    // Recorded before the write starts, so a client that has the answer also finds its status in
    // the record.
    if (seq_) impl_.finish(*seq_, r.status, fault);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *res, [self = shared_from_this(), res](boost::system::error_code ec, size_t) {
      // Lifts the 60-second write limit, which would otherwise also apply to the next read and end
      // an idle kept-alive connection.
      self->stream_.expires_never();
      if (ec || !res->keep_alive()) return self->close();
      self->waitForRequest();
    });
  }

  // Keeps the response and the string it points into together until the write has finished.
  struct shared {
    http::response<http::buffer_body> res;
    std::shared_ptr<const std::string> body;
  };

  void respondShared(HttpResponse r, std::string fault) {
    auto st = std::make_shared<shared>();
    st->body = std::move(r.shared);
    head(st->res, r);
    // Set by hand, because a buffer_body holds a pointer to a piece and does not know the total
    // length.
    st->res.content_length(st->body->size());
    st->res.keep_alive(keepAlive_);
    st->res.body().data = const_cast<char*>(st->body->data());  // only read from
    st->res.body().size = st->body->size();
    st->res.body().more = false;
    if (seq_) impl_.finish(*seq_, r.status, fault);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, st->res, [self = shared_from_this(), st](boost::system::error_code ec, size_t) {
      self->stream_.expires_never();
      if (ec || !st->res.keep_alive()) return self->close();
      self->waitForRequest();
    });
  }

  // A body sent piece by piece from its source: never held whole, and
  // able to stop half-way (a cut) or to trickle (a slow body).
  struct streamed {
    http::response<http::buffer_body> res;
    // Made after the headers are filled in and refers to res, so both stay in one heap object that
    // does not move.
    std::optional<http::response_serializer<http::buffer_body>> sr;
    StreamedBody body;
    uint64_t offset = 0;
    std::vector<char> buf;
  };

  void respondStreamed(HttpResponse r, std::string fault) {
    auto st = std::make_shared<streamed>();
    st->body = std::move(*r.stream);
    head(st->res, r);
    // Announces the full size even when the body will be cut, so the client can tell that the
    // download ended early.
    st->res.content_length(st->body.source->Size());
    st->res.keep_alive(keepAlive_ && st->body.cutAfter < 0);
    // No data yet but more to come: the header is written first and sendPiece supplies the body.
    st->res.body().data = nullptr;
    st->res.body().more = true;
    st->sr.emplace(st->res);
    st->buf.resize(st->body.piece);
    if (seq_) impl_.finish(*seq_, r.status, fault);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write_header(stream_, *st->sr, [self = shared_from_this(), st](boost::system::error_code ec, size_t) {
      if (ec) return self->close();
      self->sendPiece(st);
    });
  }

  // Sends the next piece and calls itself again from the handler. With 40000 bytes, a 16384-byte
  // buffer and a cut after 20000, it sends 16384 and then 3616 bytes, and the third call closes
  // the connection. Without a cut the pieces are 16384, 16384 and 7232 bytes, and a fourth call
  // ends the message.
  void sendPiece(const std::shared_ptr<streamed>& st) {
    const uint64_t size = st->body.source->Size();
    if (st->body.cutAfter >= 0 && st->offset >= uint64_t(st->body.cutAfter)) return close();
    uint64_t end = size;
    if (st->body.cutAfter >= 0) end = std::min<uint64_t>(end, uint64_t(st->body.cutAfter));
    // The serializer is not done until more is false, so one last empty write is needed after the
    // final data.
    if (st->offset >= size) {
      st->res.body().data = nullptr;
      st->res.body().size = 0;
      st->res.body().more = false;
    } else {
      size_t want = static_cast<size_t>(std::min<uint64_t>(st->buf.size(), end - st->offset));
      size_t n = st->body.source->Read(st->offset, st->buf.data(), want);
      st->offset += n;
      st->res.body().data = st->buf.data();
      st->res.body().size = n;
      st->res.body().more = true;
    }
    // Restarted for each piece, so the limit applies to a stalled write and not to the length of a
    // slow download.
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *st->sr, [self = shared_from_this(), st](boost::system::error_code ec, size_t) {
      // Beast's usual signal that this buffer is used up and another is expected, not a failure.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return self->close();
      if (st->sr->is_done()) {
        self->stream_.expires_never();
        if (!st->res.keep_alive()) return self->close();
        return self->waitForRequest();
      }
      if (st->body.pause.count() > 0) {
        self->timer_.expires_after(st->body.pause);
        return self->timer_.async_wait([self, st](boost::system::error_code e) {
          if (e) return self->close();
          self->sendPiece(st);
        });
      }
      self->sendPiece(st);
    });
  }

  // Keeps the connection without answering until the client goes away.
  void hold() {
    // Incoming bytes are discarded. The pending read keeps the session alive and fails when the
    // client leaves, which is what ends the hang.
    stream_.socket().async_read_some(asio::buffer(drain_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
      if (ec) return self->close();
      self->hold();
    });
  }

  void reset() {
    boost::system::error_code ec;
    // A linger time of zero makes close send a TCP reset instead of an orderly end, so the client
    // sees a connection reset.
    stream_.socket().set_option(asio::socket_base::linger(true, 0), ec);
    stream_.socket().close(ec);
  }

  // The orderly counterpart of reset(). Errors are ignored, since the client may already be gone.
  void close() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  Server::Impl& impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request<http::string_body>> upgrade_;
  asio::steady_timer timer_;
  HttpRequest request_;
  // The current request's record number; empty while a control request is answered, so that
  // nothing is recorded for it.
  std::optional<uint64_t> seq_;
  bool keepAlive_ = true;
  bool head_ = false;
  bool cannedReply_ = false;
  char drain_[1024];
};

void Server::Impl::accept() {
  // The strand becomes the socket's executor, and the session's timer uses it too, so timer and
  // I/O handlers of one connection do not overlap.
  acceptor.async_accept(asio::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) {
      // Stopping ends the loop; after another error the code falls through and accepts again.
      if (ec == asio::error::operation_aborted || stopped) return;
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      auto s = std::make_shared<Session>(*this, std::move(socket));
      {
        std::lock_guard lock(mu);
        // Sweeping at each accept keeps finished sessions from piling up in the list.
        std::erase_if(sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
        sessions.push_back(s);
      }
      s->Run();
    }
    accept();
  });
}

HttpResponse Server::Impl::control(const HttpRequest& req) {
  std::string path = PathOf(req.target);
  std::string q = QueryOf(req.target);
  auto done = [] {
    HttpResponse r;
    r.status = 204;
    return r;
  };
  // One fault per line, blank lines skipped. Lines before a malformed one are already queued when
  // the 400 is returned.
  if (path == "/_sandbox/fault" && req.method == "POST") {
    for (const auto& line : Split(req.body, "\n")) {
      if (TrimSpace(line).empty()) continue;
      auto spec = ParseFault(line);
      if (!spec) return ProblemResponse(400, "invalid_fault", spec.error().Text());
      std::lock_guard lock(mu);
      faults.push_back(PendingFault{spec->target, spec->fault, spec->count == 0 ? -1 : spec->count});
    }
    return done();
  }
  if (path == "/_sandbox/reply" && req.method == "POST") {
    std::string target = FormGet(q, "target");
    if (target.empty()) return ProblemResponse(400, "invalid_reply", "give the target in the query");
    // atoi gives 0 for missing or non-numeric text; below, a status of 0 becomes 200 and times of
    // 0 means until cleared.
    int status = std::atoi(FormGet(q, "status").c_str());
    int times = std::atoi(FormGet(q, "times").c_str());
    std::string type = FormGet(q, "content-type");
    std::lock_guard lock(mu);
    // Keeps one reply per target, as Server::Reply does.
    std::erase_if(replies, [&](const Canned& c) { return c.target == target; });
    replies.push_back(Canned{target, status == 0 ? 200 : status, req.body, type.empty() ? "application/json" : type,
                             times <= 0 ? -1 : times});
    return done();
  }
  if (path == "/_sandbox/requests" && req.method == "GET") {
    Json list = Json::Array();
    std::lock_guard lock(mu);
    for (const auto& r : records) list.Push(recordJson(r));
    return HttpResponse::JSON(200, list);
  }
  if (path == "/_sandbox/catalog" && (req.method == "PUT" || req.method == "POST")) {
    platform.SetCatalog(req.body);
    return done();
  }
  if (path == "/_sandbox/list-rows" && req.method == "POST") {
    // Missing or non-numeric rows read as 0, which restores the tool's own rows.
    platform.SetListRows(FormGet(q, "tool"), std::atoi(FormGet(q, "rows").c_str()));
    return done();
  }
  if (path == "/_sandbox/download" && req.method == "POST") {
    // disposition=, cut=, pause-ms=, generated= (bytes); absent keys keep their defaults.
    DownloadScript s;
    // Walks the pairs to tell an absent key from an empty value: "disposition=" sets an empty
    // string, which sends no header, while leaving the key out keeps the default attachment name.
    for (const auto& [k, v] : ParseForm(q)) {
      if (k == "disposition") s.disposition = v;
      if (k == "cut") s.cutAfter = std::atoll(v.c_str());
      if (k == "pause-ms") s.pause = std::chrono::milliseconds(std::atoll(v.c_str()));
      if (k == "generated") s.generatedBytes = std::strtoull(v.c_str(), nullptr, 10);
    }
    platform.ScriptDownload(std::move(s));
    return done();
  }
  if (path == "/_sandbox/reset" && req.method == "POST") {
    {
      std::lock_guard lock(mu);
      faults.clear();
      replies.clear();
      records.clear();
      recordSeq.clear();
    }
    platform.ResetScripts();
    return done();
  }
  // A known path with the wrong method ends here too: GET /_sandbox/fault answers 404.
  return ProblemResponse(404, "not_found", Format("no control endpoint {}", Quote(path)));
}

// Binds, starts accepting, starts the threads, adds TLS, and then tells the platform its address.
// A failure along the way is returned as an error instead of a server.
Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(impl->options.port));
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error::New(Format("listening on 127.0.0.1:{}: {}", impl->options.port, ec.message()));
  // Read back from the socket, because port 0 lets the system choose.
  impl->port = impl->acceptor.local_endpoint().port();
  // Must come before the threads start: run() returns at once when the io_context has no work.
  impl->accept();
  for (int i = 0; i < std::max(1, impl->options.threads); ++i) {
    impl->threads.emplace_back([io = &impl->ioc] { io->run(); });
  }
  // Created before TLS so that, if the front fails to start, the returning function destroys the
  // server and its destructor joins the running threads.
  auto server = std::unique_ptr<Server>(new Server(std::move(impl)));
  Impl& s = *server->impl_;
  if (!s.options.tlsCertFile.empty()) {
    auto tls = StartTlsFront(s.options.tlsCertFile, s.options.tlsKeyFile, s.options.tlsPort, s.port, 2);
    if (!tls) return tls.error();
    s.tls = std::move(*tls);
  }
  // Comes after the TLS setup, because Address() becomes the https one once tls is set.
  s.platform.SetAddress(server->Address());
  return server;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

// Must not be called from a pool thread, which would then have to join itself. Later calls return
// at once, so the destructor can follow an explicit Stop.
void Server::Stop() {
  if (impl_->stopped.exchange(true)) return;
  if (impl_->tls) impl_->tls->Stop();
  // The acceptor and the sessions are touched only once the threads have
  // ended, so nothing here races with a handler.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  // Swapped out under the lock and aborted after it is released, so that no session is closed
  // while the mutex is held.
  std::vector<std::weak_ptr<Session>> sessions;
  {
    std::lock_guard lock(impl_->mu);
    sessions.swap(impl_->sessions);
  }
  for (auto& w : sessions) {
    if (auto s = w.lock()) s->Abort();
  }
  // Terminals run on threads of their own that may be waiting for the mutex in appendBody, so they
  // too are aborted without holding it.
  std::vector<std::unique_ptr<TerminalSession>> terminals;
  {
    std::lock_guard lock(impl_->mu);
    terminals.swap(impl_->terminals);
  }
  for (auto& t : terminals) t->Abort();
}

int Server::Port() const { return impl_->port; }
std::string Server::Address() const {
  return impl_->tls ? Format("https://127.0.0.1:{}", impl_->tls->Port()) : PlainAddress();
}
std::string Server::PlainAddress() const { return Format("http://127.0.0.1:{}", impl_->port); }

void Server::SetCatalog(std::string document) { impl_->platform.SetCatalog(std::move(document)); }
std::string Server::Catalog() const { return impl_->platform.Catalog(); }
std::string Server::ETag() const { return impl_->platform.ETag(); }
const std::string& Server::SampleCatalog() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string doc(kSampleCatalog);
  return doc;
}

void Server::Reply(std::string target, int status, std::string body, std::string contentType, int times) {
  std::lock_guard lock(impl_->mu);
  // Runs before target is moved into the new entry, since the comparison still needs it.
  std::erase_if(impl_->replies, [&](const Impl::Canned& c) { return c.target == target; });
  impl_->replies.push_back(
      Impl::Canned{std::move(target), status, std::move(body), std::move(contentType), times <= 0 ? -1 : times});
}

void Server::ClearReplies() {
  std::lock_guard lock(impl_->mu);
  impl_->replies.clear();
}

void Server::Inject(std::string target, Fault fault, int count) {
  std::lock_guard lock(impl_->mu);
  // A count of zero or less is stored as -1, the form takeFault does not count down.
  impl_->faults.push_back(Impl::PendingFault{std::move(target), std::move(fault), count <= 0 ? -1 : count});
}

void Server::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

// Returns a copy, so the caller reads it without the lock and does not see statuses filled in
// later.
std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

std::vector<RecordedRequest> Server::RequestsTo(std::string_view target) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& r : impl_->records) {
    // A tool name counts POST requests alone, since a GET of the same path is not a tool call; a
    // path target accepts every method.
    if (target == "*" || (matches(target, r.Path()) && (HasPrefix(target, "/") || r.method == "POST"))) out.push_back(r);
  }
  return out;
}

// The latest to arrive, not the latest answered, so its status may still be 0.
std::optional<RecordedRequest> Server::LastRequest() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->records.empty()) return std::nullopt;
  return impl_->records.back();
}

void Server::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
  impl_->recordSeq.clear();
}

void Server::SetListRows(std::string tool, int rows) { impl_->platform.SetListRows(std::move(tool), rows); }
void Server::AddRepository(std::string url, std::string path) {
  impl_->platform.AddRepository(std::move(url), std::move(path));
}
void Server::AddToken(std::string token, std::vector<std::string> scopes, std::string email) {
  impl_->platform.AddToken(std::move(token), std::move(scopes), std::move(email));
}
void Server::SetTokenTTL(std::chrono::seconds ttl) { impl_->platform.SetTokenTTL(ttl); }
void Server::RefuseTokens(int times, std::string error, std::string description) {
  impl_->platform.RefuseTokens(times, std::move(error), std::move(description));
}
void Server::ScriptAuthorize(AuthorizeScript script) { impl_->platform.ScriptAuthorize(std::move(script)); }
Grant Server::IssueGrant(std::vector<std::string> scopes, std::optional<std::chrono::seconds> ttl) {
  return impl_->platform.IssueGrant(std::move(scopes), ttl);
}

void Server::ScriptDownload(DownloadScript script) { impl_->platform.ScriptDownload(std::move(script)); }
void Server::ScriptPublish(PublishScript script) { impl_->platform.ScriptPublish(std::move(script)); }

// Does the same as the /_sandbox/reset endpoint; a new kind of script or fault state has to be
// cleared in both.
void Server::Reset() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
    impl_->replies.clear();
    impl_->records.clear();
    impl_->recordSeq.clear();
  }
  impl_->platform.ResetScripts();
}

}  // namespace vesk::sandbox
