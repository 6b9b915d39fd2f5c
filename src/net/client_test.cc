#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
// tinyproxy, a Linux program, is started as the proxy of the proxy tests.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "net/http.h"
#include "net/testing/loopback.h"
#ifdef _WIN32
#include "net/internal/trust.h"
#endif
#include "net/testing/origin.h"

namespace vesk::net {
namespace {

using testing::Answer;
using testing::Origin;
using testing::Reply;
using testing::Seen;
using ::testing::HasSubstr;

using Env = std::map<std::string, std::string>;

ClientOptions optionsWith(Env env) {
  ClientOptions o;
  o.getenv = [env = std::move(env)](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  return o;
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Reply ok(std::string_view body = "ok") { return Reply{Answer(200, body)}; }

const transportError& transport(const Error& e) {
  static const transportError none{"not a transport error", false};
  const transportError* t = e.As<transportError>();
  EXPECT_NE(t, nullptr) << e.Text();
  return t ? *t : none;
}

// A port on which nothing listens.
int closedPort() { return testing::ClosedPort(); }

TEST(Client, SendsTheRequestAndReadsTheAnswer) {
  Origin origin([](const Seen&) { return Reply{Answer(201, R"({"id":7})", "X-Id: 7\r\n")}; });
  auto client = NewClient({});
  Request req;
  req.method = "POST";
  req.url = origin.URL("/api/v1/tools/create_app?dry=1");
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0"}};
  req.body = R"({"a":1})";
  auto r = client->Send(Context::Background(), req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->Get("x-ID"), "7");
  EXPECT_EQ(r->body, R"({"id":7})");

  Seen seen = origin.Requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v1/tools/create_app?dry=1");
  EXPECT_EQ(seen.Get("Host"), Format("127.0.0.1:{}", origin.Port()));
  EXPECT_EQ(seen.Get("Content-Length"), "7");
  EXPECT_EQ(seen.Get("Authorization"), "Bearer t0");
  EXPECT_EQ(seen.body, R"({"a":1})");
}

// The loopback names reach the loopback addresses without the name
// service: "app.localhost" is in no hosts file, and a minimal container
// may have none for "localhost" either.
TEST(Client, ReachesLoopbackNamesWithoutTheResolver) {
  Origin origin([](const Seen&) { return ok("here"); });
  auto client = NewClient({});
  for (std::string_view name : {"localhost", "app.localhost", "a.b.localhost"}) {
    SCOPED_TRACE(name);
    auto r = client->Send(Context::Background(), get(origin.URL("/", name)));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->body, "here");
  }
  EXPECT_EQ(origin.Requests().at(1).Get("Host"), Format("app.localhost:{}", origin.Port()));
}

TEST(Client, ReadsChunkedAnswersAndAnswersThatEndWithTheConnection) {
  struct Case {
    std::string name, raw, want;
  };
  for (const Case& c : {
           Case{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                "hello world"},
           Case{"until close", "HTTP/1.1 200 OK\r\n\r\nhello world", "hello world"},
           Case{"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + Answer(200, "hello world"), "hello world"},
       }) {
    SCOPED_TRACE(c.name);
    Origin origin([&](const Seen&) { return Reply{c.raw, Reply::close}; });
    auto r = NewClient({})->Send(Context::Background(), get(origin.URL("/")));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.want);
  }
}

TEST(Client, RefusesABodyOverTheLimit) {
  struct Case {
    std::string name, raw;
    size_t limit;
    bool fits;
  };
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  for (const Case& c : {Case{"length", Answer(200, "hello world"), 10, false},
                        Case{"length at the limit", Answer(200, "hello world"), 11, true},
                        Case{"chunked", chunked, 10, false}, Case{"chunked at the limit", chunked, 11, true}}) {
    SCOPED_TRACE(c.name);
    Origin origin([&](const Seen&) { return Reply{c.raw}; });
    Request req = get(origin.URL("/"));
    req.maxBody = c.limit;
    auto r = NewClient({})->Send(Context::Background(), req);
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->body, "hello world");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().As<bodyTooLargeError>(), nullptr);
    EXPECT_EQ(r.error().Text(), "the answer is larger than 10 bytes");
  }
  EXPECT_EQ(bodyTooLargeError{size_t(64) << 20}.Text(), "the answer is larger than 64 MiB");
  EXPECT_EQ(bodyTooLargeError{size_t(16) << 10}.Text(), "the answer is larger than 16 KiB");
}

TEST(Client, HandsOverAStreamedBodyPieceByPiece) {
  std::string big(300 * 1024, 'z');
  big[0] = 'a';
  big.back() = 'b';
  Origin origin([&](const Seen&) { return Reply{Answer(200, big, "Content-Disposition: attachment\r\n")}; });
  auto client = NewClient({});
  std::string got;
  int pieces = 0;
  Request req = get(origin.URL("/site.zip"));
  req.onBody = [&](const Response& head, std::string_view piece) {
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Get("Content-Disposition"), "attachment");
    got.append(piece);
    pieces++;
    return Ok();
  };
  auto r = client->Send(Context::Background(), req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(got, big);
  EXPECT_GT(pieces, 1);

  static const Error errDiskFull = Error::New("no space left on device");
  req.onBody = [](const Response&, std::string_view) -> Status { return errDiskFull; };
  auto failed = client->Send(Context::Background(), req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Is(errDiskFull));
}

TEST(Client, TellsHowMuchOfALargeBodyWasWritten) {
  Origin origin([](const Seen&) { return Reply{Answer(200, "{}")}; });
  Request req;
  req.method = "POST";
  req.url = origin.URL("/api/v1/tools/set_static_files");
  req.body = std::string(8 << 20, 'x');
  req.body.back() = 'y';
  std::vector<uint64_t> told;
  req.onSent = [&](uint64_t written) { told.push_back(written); };
  auto r = NewClient({})->Send(Context::Background(), req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(origin.Requests().at(0).body, req.body);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), req.body.size());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}

// A body of known length lands in one buffer as it arrives; the watcher
// sees each answer begin with nothing and then ever more of that buffer,
// one call at a time and all before Send returns, on the reading thread or
// on one of the client's own.
TEST(Client, ReadsASizedBodyIntoItsPlace) {
  for (bool apart : {false, true}) {
    SCOPED_TRACE(apart);
    std::string big(5 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
    Origin origin([&](const Seen& s) {
      if (s.target == "/chunked") return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"};
      return Reply{Answer(200, big)};
    });
    auto client = NewClient({});
    std::vector<std::pair<const char*, size_t>> seen;
    Request req = get(origin.URL("/big"));
    req.arrivalApart = apart;
    std::atomic<int> inside{0};
    req.onArrival = [&](const Response& head, std::string_view received) {
      EXPECT_EQ(inside.fetch_add(1), 0);
      EXPECT_EQ(head.status, 200);
      seen.emplace_back(received.data(), received.size());
      if (!received.empty()) {
        EXPECT_EQ(received, std::string_view(big).substr(0, received.size()));
      }
      inside.fetch_sub(1);
    };
    auto r = client->Send(Context::Background(), req);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_TRUE(r->body == big);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().second, 0u);
    EXPECT_EQ(seen.back(), std::make_pair(static_cast<const char*>(r->body.data()), big.size()));
    for (size_t i = 2; i < seen.size(); i++) {
      EXPECT_EQ(seen[i].first, seen[1].first);
      EXPECT_GT(seen[i].second, seen[i - 1].second);
    }

    // The connection carries the next request, whose unknown length gets
    // only the call that says it begins.
    seen.clear();
    req.url = origin.URL("/chunked");
    auto chunked = client->Send(Context::Background(), req);
    ASSERT_TRUE(chunked.has_value()) << chunked.error().Text();
    EXPECT_EQ(chunked->body, "hi");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, 0u);
    EXPECT_EQ(origin.Accepted(), 1);
  }
}

TEST(Client, TellsOfASizedBodyCutShort) {
  // A small body, and a large one that ends in the middle of its buffer,
  // which is opened and made present in steps as it arrives.
  for (size_t length : {size_t(11), size_t(40) << 20}) {
    SCOPED_TRACE(length);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    const std::string sent = length > 11 ? std::string(length / 3, 'x') : "hello";
    Origin origin([&](const Seen&) { return Reply{head + sent, Reply::close}; });
    // A watcher apart is let go of without seeing the end, and is told so
    // before the buffer goes: the last call has nothing.
    Request req = get(origin.URL("/"));
    size_t watched = 0, calls = 0, most = 0;
    req.onArrival = [&](const Response&, std::string_view received) {
      watched = received.size();
      most = std::max(most, watched);
      calls++;
    };
    req.arrivalApart = true;
    auto r = NewClient({})->Send(Context::Background(), req);
    EXPECT_LE(most, sent.size());
    EXPECT_GE(calls, 2u);
    EXPECT_EQ(watched, 0u);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), ::testing::EndsWith(": reading the answer: the answer was cut off: unexpected EOF"));
    EXPECT_TRUE(transport(r.error()).requestWritten);
    EXPECT_TRUE(transport(r.error()).answerBegun);
  }
}

TEST(Client, ReusesAKeptAliveConnection) {
  Origin origin([](const Seen& s) {
    return s.target == "/last" ? Reply{Answer(200, "bye", "Connection: close\r\n")} : ok();
  });
  auto client = NewClient({});
  for (int i = 0; i < 3; i++) {
    auto r = client->Send(Context::Background(), get(origin.URL("/")));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  EXPECT_EQ(origin.Accepted(), 1);
  ASSERT_TRUE(client->Send(Context::Background(), get(origin.URL("/last"))).has_value());
  ASSERT_TRUE(client->Send(Context::Background(), get(origin.URL("/"))).has_value());
  EXPECT_EQ(origin.Accepted(), 2);
}

TEST(Client, ServesThreadsAtOnce) {
  Origin origin([](const Seen& s) { return ok(s.target); });
  auto client = NewClient({});
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        std::string path = Format("/t{}/{}", t, i);
        auto r = client->Send(Context::Background(), get(origin.URL(path)));
        if (!r.has_value() || r->body != path) wrong++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// A server may drop a kept-alive connection at any time; a request that
// meets such a connection goes out again on a new one when that is safe.
TEST(Client, RetriesOnceWhenAKeptAliveConnectionWasDropped) {
  struct Case {
    std::string name;
    std::string method;
    bool closeAfterFirst;  // the server closes the connection after answering
    bool cutSecond;        // the server reads the next request and closes without answering
    bool ok;
  };
  for (const Case& c : {
           Case{"closed while idle, GET", "GET", true, false, true},
           Case{"closed while idle, POST", "POST", true, false, true},
           Case{"cut after reading, GET", "GET", false, true, true},
           Case{"cut after reading, POST", "POST", false, true, false},
       }) {
    SCOPED_TRACE(c.name);
    Origin origin([&](const Seen& s) {
      if (s.connection == 0 && s.index == 0) {
        return Reply{Answer(200, "first"), c.closeAfterFirst ? Reply::close : Reply::keep};
      }
      if (s.connection == 0 && c.cutSecond) return Reply{"", Reply::close};
      return ok();
    });
    auto client = NewClient({});
    Request req = get(origin.URL("/"));
    req.method = c.method;
    ASSERT_TRUE(client->Send(Context::Background(), req).has_value());
    if (c.closeAfterFirst) origin.WaitForClosed(1);
    auto r = client->Send(Context::Background(), req);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->body, "ok");
      EXPECT_EQ(origin.Accepted(), 2);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(transport(r.error()).requestWritten);
      EXPECT_EQ(origin.Accepted(), 1);
    }
  }
}

TEST(Client, TellsWhetherTheRequestWasWritten) {
  int port = closedPort();
  auto refused = NewClient({})->Send(Context::Background(), get(Format("http://127.0.0.1:{}/x", port)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), Format("Get \"http://127.0.0.1:{0}/x\": dial tcp 127.0.0.1:{0}: connection refused",
                                           port));
  EXPECT_FALSE(transport(refused.error()).requestWritten);

  Origin origin([](const Seen&) { return Reply{"", Reply::close}; });
  Request req = get(origin.URL("/api/v1/tools/delete_app"));
  req.method = "POST";
  auto cut = NewClient({})->Send(Context::Background(), req);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().Text(), Format("Post \"{}\": reading the answer: the server closed the connection", req.url));
  EXPECT_TRUE(transport(cut.error()).requestWritten);
}

TEST(Client, EndsAtTheTimeLimit) {
  Origin origin([](const Seen&) { return Reply{"", Reply::hang}; });
  auto client = NewClient({});
  Request req = get(origin.URL("/slow"));
  req.timeout = std::chrono::milliseconds(100);
  auto r = client->Send(Context::Background(), req);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errDeadlineExceeded));
  EXPECT_EQ(r.error().Text(), Format("Get \"{}\": no answer within 100ms: context deadline exceeded", req.url));
  EXPECT_TRUE(transport(r.error()).requestWritten);

  // The context's own deadline ends it the same way.
  auto d = client->Send(Context::Background().WithTimeout(std::chrono::milliseconds(100)), get(origin.URL("/slow")));
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().Is(errDeadlineExceeded));
  EXPECT_EQ(d.error().Text(), Format("Get \"{}\": context deadline exceeded", origin.URL("/slow")));
}

namespace asio = boost::asio;

// A server that answers at once and then sends its body a piece at a time.
class trickle {
 public:
  trickle(int pieces, std::chrono::milliseconds gap) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this, pieces, gap] {
      boost::system::error_code ec;
      asio::ip::tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec) return;
      asio::streambuf head;
      asio::read_until(s, head, "\r\n\r\n", ec);
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces) + "\r\n\r\n";
      asio::write(s, asio::buffer(answer), ec);
      for (int i = 0; i < pieces && !ec; ++i) {
        std::this_thread::sleep_for(gap);
        asio::write(s, asio::buffer("x", 1), ec);
      }
    });
  }
  ~trickle() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
};

// A body handed over as it arrives (a download) is bounded by its
// silence, not its length; one kept whole, by the whole limit.
TEST(Client, AStreamedBodyIsBoundedByItsSilence) {
  trickle slow(8, std::chrono::milliseconds(100));
  Request req = get(slow.URL());
  req.timeout = std::chrono::milliseconds(400);
  std::string got;
  req.onBody = [&](const Response&, std::string_view piece) {
    got.append(piece);
    return Ok();
  };
  auto r = NewClient({})->Send(Context::Background(), req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(got, std::string(8, 'x'));

  trickle whole(8, std::chrono::milliseconds(100));
  Request kept = get(whole.URL());
  kept.timeout = std::chrono::milliseconds(400);
  auto k = NewClient({})->Send(Context::Background(), kept);
  ASSERT_FALSE(k.has_value());
  EXPECT_TRUE(k.error().Is(errDeadlineExceeded));
}

TEST(Client, EndsWhenTheContextIsCancelled) {
  Origin origin([](const Seen&) { return Reply{"", Reply::hang}; });
  auto client = NewClient({});
  Context ctx = Context::Background().WithCancel();
  std::thread interrupt([&] {
    origin.WaitForRequests(1);
    ctx.Cancel();
  });
  auto r = client->Send(ctx, get(origin.URL("/wait")));
  interrupt.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));
  EXPECT_EQ(r.error().Text(), Format("Get \"{}\": cancelled", origin.URL("/wait")));
  EXPECT_TRUE(transport(r.error()).requestWritten);

  // An ended context sends nothing at all.
  auto again = client->Send(ctx, get(origin.URL("/wait")));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(errCancelled));
  EXPECT_FALSE(transport(again.error()).requestWritten);
  EXPECT_EQ(origin.Accepted(), 1);
}

TEST(Client, TracesEachRequestWithoutSecrets) {
  Origin origin([](const Seen&) { return ok(); });
  std::ostringstream trace;
  ClientOptions o;
  o.trace = &trace;
  auto client = NewClient(o);
  Request req = get(origin.URL("/callback?code=c0de&state=s3cret&page=2"));
  req.headers = {{"Authorization", "Bearer t0ken"}};
  ASSERT_TRUE(client->Send(Context::Background(), req).has_value());
  int port = closedPort();
  ASSERT_FALSE(client->Send(Context::Background(), get(Format("http://u:pw@127.0.0.1:{}/", port))).has_value());

  // The times vary; std::regex rather than the matcher, whose syntax
  // differs between systems.
  std::string seen = std::regex_replace(trace.str(), std::regex("\\([0-9]+ ms\\)"), "(N ms)");
  EXPECT_EQ(seen, Format("[api] GET http://127.0.0.1:{0}/callback?code=REDACTED&state=REDACTED&page=2 -> 200 (N ms)\n"
                         "[api] GET http://127.0.0.1:{1}/ -> error: dial tcp 127.0.0.1:{1}: connection refused (N ms)\n",
                         origin.Port(), port));
}

TEST(Client, RejectsRequestsItCannotSend) {
  auto client = NewClient({});
  auto r = client->Send(Context::Background(), get("ftp://example.com/x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Get \"ftp://example.com/x\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(r.error().As<transportError>(), nullptr) << "nothing to retry";

  Origin origin([](const Seen&) { return ok(); });
  Request smuggled = get(origin.URL("/"));
  smuggled.headers = {{"X-Name", "a\r\nAuthorization: Bearer stolen"}};
  auto bad = client->Send(Context::Background(), smuggled);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), Format("Get \"{}\": invalid header \"X-Name\"", smuggled.url));
  EXPECT_EQ(origin.Accepted(), 0);
}

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      auto p = std::filesystem::temp_directory_path() / Format("vesk-net-{:08x}", random());
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p.string();
        return;
      }
      if (ec) ADD_FAILURE() << "making a temporary directory: " << ec.message();
      if (ec) return;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A certificate for key, named cn, with the extensions given as openssl's
// configuration values; signed by issuer, or by itself without one.
X509* certificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey,
                  std::initializer_list<std::pair<int, const char*>> extensions) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return x;
}

bool writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  BIO* out = BIO_new_file(path.c_str(), "w");
  if (out == nullptr) return false;
  bool ok = cert != nullptr ? PEM_write_bio_X509(out, cert) == 1
                            : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(out);
  return ok;
}

// A CA (ca.pem) and a server certificate it signed (server.pem, server.key)
// for the name "localhost" only, so that the numeric address fails the
// name check.
void writeCertificates(const TempDir& d) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  ASSERT_NE(caKey, nullptr);
  ASSERT_NE(serverKey, nullptr);
  X509* ca = certificate(caKey, "vesk test CA", nullptr, nullptr,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
  X509* server = certificate(serverKey, "localhost", ca, caKey, {{NID_subject_alt_name, "DNS:localhost"}});
  EXPECT_TRUE(writePEM(d / "ca.pem", ca, nullptr));
  EXPECT_TRUE(writePEM(d / "server.pem", server, nullptr));
  EXPECT_TRUE(writePEM(d / "server.key", nullptr, serverKey));
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(caKey);
}

// The name under which a directory of certificates holds the one in pem,
// as openssl rehash names it.
std::string hashName(const std::string& pem) {
  BIO* in = BIO_new_file(pem.c_str(), "r");
  X509* x = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  if (x == nullptr) return "unreadable";
  std::string name = Format("{:08x}.0", X509_subject_name_hash(x));
  X509_free(x);
  return name;
}

class TLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    writeCertificates(*dir);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static testing::TlsFiles files() { return {*dir / "server.pem", *dir / "server.key"}; }
  static ClientOptions trusting() { return optionsWith({{"SSL_CERT_FILE", *dir / "ca.pem"}}); }
  static TempDir* dir;
};
TempDir* TLS::dir = nullptr;

TEST_F(TLS, VerifiesThePeer) {
  testing::TlsFiles f = files();
  Origin origin([](const Seen&) { return ok("secret"); }, &f);
  auto client = NewClient(trusting());
  for (int i = 0; i < 2; i++) {
    auto r = client->Send(Context::Background(), get(origin.URL("/", "localhost")));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->body, "secret");
  }
  EXPECT_EQ(origin.Accepted(), 1) << "the TLS connection is kept alive";

  // A directory of certificates under their hash names serves as well.
  std::filesystem::create_directory(*dir / "certs");
  std::filesystem::copy_file(*dir / "ca.pem", *dir / ("certs/" + hashName(*dir / "ca.pem")),
                             std::filesystem::copy_options::skip_existing);
  auto fromDir = NewClient(optionsWith({{"SSL_CERT_DIR", *dir / "certs"}}))
                     ->Send(Context::Background(), get(origin.URL("/", "localhost")));
  ASSERT_TRUE(fromDir.has_value()) << fromDir.error().Text();

  struct Case {
    std::string name;
    ClientOptions options;
    std::string host, want;
  };
  for (const Case& c : {
           Case{"unknown authority", ClientOptions{}, "localhost",
                "tls: failed to verify the certificate of localhost: unable to get local issuer certificate"},
           Case{"another name", trusting(), "127.0.0.1",
                "tls: failed to verify the certificate of 127.0.0.1: IP address mismatch"},
           Case{"missing CA file", optionsWith({{"SSL_CERT_FILE", *dir / "none.pem"}}), "localhost",
                "loading the certificates of SSL_CERT_FILE " + Quote(*dir / "none.pem") + ": "},
           Case{"a directory as the CA file", optionsWith({{"SSL_CERT_FILE", *dir / "certs"}}), "localhost",
                "loading the certificates of SSL_CERT_FILE " + Quote(*dir / "certs") + ": not a regular file"},
#ifndef _WIN32
           // Opened, it would wait for a writer.
           Case{"a FIFO as the CA file",
                optionsWith({{"SSL_CERT_FILE", ::mkfifo((*dir / "fifo").c_str(), 0600) == 0 ? *dir / "fifo" : ""}}),
                "localhost", "loading the certificates of SSL_CERT_FILE " + Quote(*dir / "fifo") + ": not a regular file"},
#endif
       }) {
    SCOPED_TRACE(c.name);
    auto r = NewClient(c.options)->Send(Context::Background(), get(origin.URL("/", c.host)));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), HasSubstr(c.want));
    // A certificate that fails verification fails again on the next try.
    if (c.want.rfind("tls: failed to verify", 0) == 0) {
      EXPECT_TRUE(transport(r.error()).lasting);
    }
  }
}

#ifdef _WIN32
// Without SSL_CERT_FILE the system's store is all there is to trust: its
// certificates must come through into OpenSSL's form (wine fills the store
// from the host's bundle; Windows has its roots).
TEST(SystemCertificates, ComeFromTheWindowsStore) {
  X509_STORE* store = X509_STORE_new();
  EXPECT_GT(internal::AddSystemCertificates(store), 0);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  EXPECT_GT(sk_X509_OBJECT_num(objects), 0);
  X509_STORE_free(store);
}
#endif

// A real proxy in front of the local origin; tinyproxy is Debian's.
class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "tinyproxy is a Linux program: the proxy is tested on Linux, with the same code";
#else
    for (std::string_view p : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
      if (::access(std::string(p).c_str(), X_OK) == 0) binary_ = p;
    }
    if (binary_.empty()) GTEST_SKIP() << "tinyproxy is not installed";
#endif
  }
#ifndef _WIN32
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
#endif
  // Starts tinyproxy; returns its port.
  int start(std::string_view extraConfig = "") {
#ifdef _WIN32
    (void)extraConfig;
    return 0;
#else
    port_ = closedPort();
    std::ofstream(dir_ / "tinyproxy.conf") << Format(
        "Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nLogLevel Error\n{}", port_, extraConfig);
    std::string conf = dir_ / "tinyproxy.conf", log = dir_ / "tinyproxy.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv = {binary_.data(), const_cast<char*>("-d"), const_cast<char*>("-c"), conf.data(),
                               nullptr};
    int rc = posix_spawn(&pid_, binary_.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    // Wait until it listens (it prints nothing when it does).
    for (int i = 0; i < 500; i++) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return port_;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(log);
    ADD_FAILURE() << "tinyproxy did not start: " << std::string(std::istreambuf_iterator<char>(in), {});
    return port_;
#endif
  }
  ClientOptions through(std::string proxyURL, Env more = {}) {
    more["HTTP_PROXY"] = proxyURL;
    more["https_proxy"] = proxyURL;
    ClientOptions o = optionsWith(std::move(more));
    o.proxyLoopback = true;
    return o;
  }
  TempDir dir_;
  std::string binary_;
#ifndef _WIN32
  pid_t pid_ = 0;
#endif
  int port_ = 0;
};

TEST_F(Proxy, CarriesPlainAndTunnelledRequests) {
  int port = start();
  Origin plain([](const Seen&) { return ok("plain"); });
  auto client = NewClient(through(Format("127.0.0.1:{}", port)));
  auto r = client->Send(Context::Background(), get(plain.URL("/p")));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "plain");
  EXPECT_THAT(plain.Requests().at(0).Get("Via"), HasSubstr("tinyproxy"));

  // https goes through a CONNECT tunnel, verified against the origin's name.
  writeCertificates(dir_);
  testing::TlsFiles f{dir_ / "server.pem", dir_ / "server.key"};
  Origin secure([](const Seen&) { return ok("tunnelled"); }, &f);
  auto tls = NewClient(through(Format("http://127.0.0.1:{}", port), {{"SSL_CERT_FILE", dir_ / "ca.pem"}}));
  auto s = tls->Send(Context::Background(), get(secure.URL("/s", "localhost")));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->body, "tunnelled");
  EXPECT_EQ(secure.Requests().at(0).Get("Via"), "") << "the proxy saw only the tunnel";

  // NO_PROXY sends it straight to the origin.
  auto direct = NewClient(through(Format("127.0.0.1:{}", port), {{"NO_PROXY", "example.com, 127.0.0.1"}}));
  ASSERT_TRUE(direct->Send(Context::Background(), get(plain.URL("/d"))).has_value());
  EXPECT_EQ(plain.Requests().at(1).Get("Via"), "");
}

TEST_F(Proxy, SendsTheCredentialsOfTheProxyAddress) {
  int port = start("BasicAuth vesk s3cret\n");
  Origin origin([](const Seen&) { return ok(); });
  auto anonymous = NewClient(through(Format("http://127.0.0.1:{}", port)));
  auto refused = anonymous->Send(Context::Background(), get(origin.URL("/")));
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  EXPECT_EQ(refused->status, 407);

  writeCertificates(dir_);
  testing::TlsFiles f{dir_ / "server.pem", dir_ / "server.key"};
  Origin secure([](const Seen&) { return ok(); }, &f);
  auto tunnel = NewClient(through(Format("http://127.0.0.1:{}", port), {{"SSL_CERT_FILE", dir_ / "ca.pem"}}))
                    ->Send(Context::Background(), get(secure.URL("/", "localhost")));
  ASSERT_FALSE(tunnel.has_value());
  EXPECT_THAT(tunnel.error().Text(),
              HasSubstr(Format("the proxy 127.0.0.1:{} refused the tunnel to localhost:{}: 407", port, secure.Port())));
  EXPECT_TRUE(transport(tunnel.error()).lasting);

  auto r = NewClient(through(Format("http://vesk:s3cret@127.0.0.1:{}", port)))
               ->Send(Context::Background(), get(origin.URL("/")));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace vesk::net
