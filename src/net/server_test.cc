/*
 * Runs the server on a real loopback port and checks it from outside, through the project's own
 * client for proper requests and through RawConnection for broken ones. Handlers run on the
 * server's thread, so what they share with a test is read after Close has joined that thread or is
 * passed through promises.
 */
#include "net/server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/format.h"
#include "net/http.h"
#include "net/testing/loopback.h"

namespace vesk::net {
namespace {

using testing::RawConnection;

TEST(Listen, ServesRequestsOnLoopback) {
  // Filled on the server's thread without a lock; the checks on it come after Close, when that
  // thread has ended.
  std::vector<ServerRequest> seen;
  auto server = Listen([&](const ServerRequest& r) {
    seen.push_back(r);
    Response out;
    out.status = r.target.rfind("/callback", 0) == 0 ? 200 : 404;
    out.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    out.body = "<p>done</p>";
    return out;
  });
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  int port = (*server)->Port();
  ASSERT_GT(port, 0);

  auto client = NewClient({});
  Request req;
  req.url = Format("http://127.0.0.1:{}/callback?code=c&state=s", port);
  auto r = client->Send(Context::Background(), req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Get("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->Get("cache-control"), "no-store");
  EXPECT_EQ(r->body, "<p>done</p>");

  req.url = Format("http://127.0.0.1:{}/", port);
  req.method = "POST";
  req.body = "x=1";
  auto other = client->Send(Context::Background(), req);
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  EXPECT_EQ(other->status, 404);

  (*server)->Close(std::chrono::seconds(1));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/callback?code=c&state=s");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "x=1");
  EXPECT_FALSE(RawConnection(port).Connected()) << "the port is released";
}

TEST(Listen, CutsOffAClientThatDoesNotFinishItsHeader) {
  ServerOptions o;
  o.headerTimeout = std::chrono::milliseconds(50);
  auto server = Listen([](const ServerRequest&) { return Response{200, {}, "ok"}; }, o);
  ASSERT_TRUE(server.has_value());
  RawConnection c((*server)->Port());
  ASSERT_TRUE(c.Connected());
  // The blank line that ends a header is missing, so the server goes on reading until its 50 ms
  // timer closes the connection.
  std::string partial = "GET /callback HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(c.Write(partial), partial.size());
  EXPECT_EQ(c.ReadAll(), "") << "closed without an answer";
}

TEST(Listen, AnswersGarbageWithBadRequest) {
  auto server = Listen([](const ServerRequest&) { return Response{200, {}, "ok"}; });
  ASSERT_TRUE(server.has_value());
  RawConnection c((*server)->Port());
  std::string junk = "NOT HTTP\r\n\r\n";
  ASSERT_EQ(c.Write(junk), junk.size());
  // ReadAll returns only because the server closes the connection after a 400; a kept-alive one
  // would leave it blocked.
  EXPECT_EQ(c.ReadAll().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

TEST(Listen, CloseLetsTheRequestInProgressFinish) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto server = Listen([&](const ServerRequest&) {
    // A promise can be set once, so this handler must serve exactly one request.
    entered.set_value();
    released.wait();
    return Response{200, {}, "late"};
  });
  ASSERT_TRUE(server.has_value());
  int port = (*server)->Port();
  auto answer = std::async(std::launch::async, [port] {
    Request req;
    req.url = Format("http://127.0.0.1:{}/callback", port);
    return NewClient({})->Send(Context::Background(), req);
  });
  // Makes sure the handler is running before Close is called, so that there is a request in
  // progress to wait for.
  entered.get_future().wait();
  // Close blocks until the handler returns, so it needs its own thread while this one releases the
  // handler. The 30 seconds are an upper bound, not a delay.
  std::thread closer([&] { (*server)->Close(std::chrono::seconds(30)); });
  release.set_value();
  auto r = answer.get();
  // Joined before the assertion, which may leave the test early: destroying a joinable thread ends
  // the program.
  closer.join();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "late");
}

}  // namespace
}  // namespace vesk::net
