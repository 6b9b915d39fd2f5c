/*
 * Runs Load against a fake HTTP transport, a temporary cache directory and a fixed clock. A
 * Fixture points an SDK client at the fake and gives Load a fetch function that goes through that
 * client, so the checks cover the request headers as well as the result. A test seeds the cache
 * file with cache(), queues the answers, calls load(), then compares the result, the recorded
 * requests and what the cache file holds afterwards. The last test swaps the fake for a client
 * that sleeps, to reach the time limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "catalog/cache.h"
#include "sdk/fake_http.h"
#include "sdk/sdk.h"
#include "store/store.h"
#include "store/test_util.h"

namespace vesk::catalog {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::string_view kHost = "https://api.example.eu";
const std::string kCatalogV1 = R"({"groups":{},"tools":[{"name":"list_apps"}]})";
const std::string kCatalogV2 = R"({"groups":{},"tools":[{"name":"list_apps"},{"name":"get_app"}]})";

// The fetch function captures this, and the client and options point at other members, so a
// Fixture must stay where it was built. Tests with a second scenario declare another one, which
// also gives them an empty directory and request list.
struct Fixture {
  store::testing::TempDir tmp;
  sdk::testing::FakeHTTP http;
  sdk::Client client;
  std::ostringstream trace;
  LoadOptions options;
  const std::chrono::system_clock::time_point now = *store::ParseRFC3339("2026-11-03T12:00:00Z");

  Fixture() {
    client.Host = std::string(kHost);
    client.HTTP = &http;
    options.host = std::string(kHost);
    options.cacheDir = tmp.path();
    // As the program does: the API client's catalog request.
    options.fetch = [this](const Context& ctx, std::string_view tag) -> Result<Fetched> {
      // A failed request leaves the lambda here with the client's error, so Load sees it as a
      // failed fetch and not as an empty answer.
      VESK_ASSIGN_OR_RETURN(sdk::ToolsAnswer a, client.Tools(ctx, tag));
      return Fetched{a.notModified, std::move(a.etag), std::move(a.body)};
    };
    options.now = now;
    options.trace = &trace;
  }
  // The age is taken off the fixed clock: 11min saves 11:49, and a negative age saves a time ahead
  // of it. A failing ASSERT leaves only this helper, so the test goes on after it.
  void cache(std::chrono::minutes age, std::string_view body = kCatalogV1) {
    ASSERT_TRUE(SaveTools(tmp.path(), kHost, now - age, "\"v1\"", body).has_value());
  }
  LoadResult load() { return Load(Context::Background(), options); }
  // The raw text of the cache file, for telling whether a load rewrote it.
  std::string fileText() { return store::testing::ReadAll(tmp / CacheFileName(kHost)); }
};

// A missing catalog counts as 0, so a failed load shows up as a wrong count and not as a null
// dereference.
size_t toolCount(const LoadResult& r) { return r.catalog ? r.catalog->Tools.size() : 0; }

TEST(Load, WithoutACacheFetchesAndSaves) {
  Fixture f;
  f.http.Reply(200, kCatalogV1, {{"ETag", "\"v1\""}});
  LoadResult r = f.load();
  EXPECT_TRUE(r.fetched);
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(toolCount(r), 1u);
  ASSERT_EQ(f.http.requests.size(), 1u);
  // With nothing cached there is no tag to offer, so the request is unconditional.
  EXPECT_EQ(f.http.Header(0, "If-None-Match"), "");
  EXPECT_EQ(f.http.Header(0, "Authorization"), "");
  auto saved = LoadTools(f.tmp.path(), kHost);
  // Two levels: the outer value says the read worked, the inner one that a record was there.
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->ETag, "\"v1\"");
  EXPECT_EQ((*saved)->FetchedAt, f.now);
  EXPECT_THAT(f.trace.str(), HasSubstr("[api] catalog: 200,"));
}

TEST(Load, FreshCacheSendsNothing) {
  Fixture f;
  // Nine minutes is still fresh while the eleven used further down is stale, so the limit lies
  // between the two.
  f.cache(9min);
  LoadResult r = f.load();
  EXPECT_FALSE(r.fetched);
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(toolCount(r), 1u);
  EXPECT_TRUE(f.http.requests.empty());
  EXPECT_THAT(f.trace.str(), HasSubstr("fresh"));
}

// A copy "fetched" in the future would otherwise stay fresh until then;
// a clock a little behind the writer's is no reason to ask again.
TEST(Load, ACacheFetchedAheadOfTheClockIsStale) {
  // Against the clock of 12:00, -2min saves 12:02 and leads to a request, while -1min saves 12:01
  // and is accepted. The -600000min case is more than 400 days ahead.
  for (auto [ahead, asks] : {std::pair{-2min, true}, std::pair{-600000min, true}, std::pair{-1min, false}}) {
    SCOPED_TRACE(ahead.count());
    Fixture f;
    f.cache(ahead);
    if (asks) f.http.Reply(304);
    LoadResult r = f.load();
    EXPECT_EQ(toolCount(r), 1u);
    EXPECT_EQ(f.http.requests.size(), asks ? 1u : 0u);
    if (asks) {
      // The 304 stamps the copy with the current time, which ends its being ahead of the clock.
      EXPECT_EQ((*LoadTools(f.tmp.path(), kHost))->FetchedAt, f.now);
    }
  }
}

TEST(Load, StaleCacheIsRevalidated) {
  Fixture f;
  f.cache(11min);
  const std::string before = f.fileText();
  f.http.Reply(304);
  LoadResult r = f.load();
  EXPECT_TRUE(r.fetched);
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(toolCount(r), 1u);
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.http.Header(0, "If-None-Match"), "\"v1\"");
  // The time is renewed; tag and body stay.
  auto saved = LoadTools(f.tmp.path(), kHost);
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->FetchedAt, f.now);
  EXPECT_EQ((*saved)->ETag, "\"v1\"");
  EXPECT_EQ((*saved)->Body(), kCatalogV1);
  // The body is unchanged, so the difference in the file comes from the renewed time.
  EXPECT_NE(f.fileText(), before);
  EXPECT_THAT(f.trace.str(), HasSubstr("304"));

  // A changed catalog replaces the cache.
  Fixture g;
  g.cache(11min);
  g.http.Reply(200, kCatalogV2, {{"ETag", "\"v2\""}});
  EXPECT_EQ(toolCount(g.load()), 2u);
  EXPECT_EQ((*LoadTools(g.tmp.path(), kHost))->ETag, "\"v2\"");
}

TEST(Load, FailureFallsBackToAnyUsableCache) {
  Fixture f;
  f.cache(24h);
  const std::string before = f.fileText();
  f.http.Cut(false, "connection refused");
  LoadResult r = f.load();
  EXPECT_FALSE(r.fetched);
  EXPECT_EQ(toolCount(r), 1u);
  // The error and the catalog come back together: a caller gets the old copy and can still report
  // why it is old.
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Text(), "reaching https://api.example.eu: connection refused");
  EXPECT_EQ(f.fileText(), before);

  // A problem answer counts as a failure, and so does an invalid catalog,
  // which leaves the cache as it was.
  Fixture g;
  g.cache(24h);
  // The status is 200, but a number as a schema type is refused, so the failure arises only when
  // the body is decoded.
  g.http.Reply(200, R"({"tools":[{"inputSchema":{"type":1}}]})");
  LoadResult bad = g.load();
  EXPECT_FALSE(bad.fetched);
  EXPECT_EQ(toolCount(bad), 1u);
  ASSERT_TRUE(bad.err.has_value());
  EXPECT_THAT(bad.err->Text(), HasSubstr("the tool list is not valid: "));
  EXPECT_EQ((*LoadTools(g.tmp.path(), kHost))->Body(), kCatalogV1);
}

TEST(Load, CachedCatalogWithoutGroupsIsNotUsed) {
  Fixture f;
  f.cache(1min, R"({"tools":[{"name":"list_apps"}]})");
  f.http.Reply(503, "down");
  LoadResult r = f.load();
  ASSERT_EQ(f.http.requests.size(), 1u);
  // At one minute the copy would be fresh. It is passed over for its missing groups, and its tag
  // is held back too, since a 304 would confirm a body that cannot be used.
  EXPECT_EQ(f.http.Header(0, "If-None-Match"), "");
  EXPECT_EQ(r.catalog, nullptr);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Text(), "api.example.eu answered HTTP 503 down");

  // A fetched document needs no groups.
  Fixture g;
  g.http.Reply(200, R"({"tools":[]})");
  EXPECT_NE(g.load().catalog, nullptr);
}

TEST(Load, CacheOfAnotherAddressIsIgnored) {
  Fixture f;
  f.cache(1min);
  const std::string path = f.tmp / CacheFileName(kHost);
  std::string text = f.fileText();
  // The file keeps the name that belongs to kHost and only the address inside changes; both
  // addresses have 14 characters.
  text.replace(text.find("api.example.eu"), 14, "api.example.fr");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(path, std::ios::trunc) << text;
  f.http.Reply(200, kCatalogV2);
  EXPECT_EQ(toolCount(f.load()), 2u);
  EXPECT_EQ(f.http.Header(0, "If-None-Match"), "");
}

TEST(Load, CompletionUsesAnyAgeAndForceAlwaysAsks) {
  Fixture f;
  f.options.completing = true;
  f.cache(7 * 24h);
  LoadResult r = f.load();
  EXPECT_EQ(toolCount(r), 1u);
  EXPECT_FALSE(r.fetched);
  EXPECT_TRUE(f.http.requests.empty());

  Fixture g;
  g.options.completing = true;
  g.http.Reply(200, kCatalogV1);
  EXPECT_TRUE(g.load().fetched);  // no cache: fetched even for completion

  // A forced load asks although the copy is one minute old, yet it still sends the tag, so the
  // server may answer 304.
  Fixture h;
  h.options.force = true;
  h.cache(1min);
  h.http.Reply(200, kCatalogV2);
  LoadResult forced = h.load();
  EXPECT_TRUE(forced.fetched);
  EXPECT_EQ(toolCount(forced), 2u);
  EXPECT_EQ(h.http.Header(0, "If-None-Match"), "\"v1\"");
}

TEST(Load, NotModifiedWithoutAUsableCacheAsksAgain) {
  Fixture f;
  // The first 304 confirms nothing, as no copy exists. Load asks once more, and the second answer
  // brings the body.
  f.http.Reply(304).Reply(200, kCatalogV1);
  EXPECT_EQ(toolCount(f.load()), 1u);
  EXPECT_EQ(f.http.requests.size(), 2u);

  Fixture g;
  // A second 304 ends in an error, so the retry cannot loop.
  g.http.Reply(304).Reply(304);
  LoadResult r = g.load();
  EXPECT_EQ(r.catalog, nullptr);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Text(), "https://api.example.eu answered 304 Not Modified to a request without an entity tag");
}

// A platform that never answers: the request ends with its time limit.
class Hanging : public net::HttpClient {
 public:
  Result<net::Response> Send(const Context& ctx, const net::Request&) override {
    // Sleep succeeds only if the full minute passes, which gives "woke up" and fails the test's
    // check for a deadline error. When the context ends first, its error is passed on.
    Status s = ctx.Sleep(std::chrono::minutes(1));
    return s.has_value() ? Error::New("woke up") : s.error();
  }
};

TEST(Load, HangingPlatformMeetsTheLimit) {
  Fixture f;
  Hanging hanging;
  f.client.HTTP = &hanging;
  f.options.fetchLimit = 20ms;
  // The copy has to be stale, or no request would be made and the limit never met.
  f.cache(11min);
  LoadResult r = f.load();
  EXPECT_EQ(toolCount(r), 1u);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_TRUE(r.err->Is(errDeadlineExceeded));
}

}  // namespace
}  // namespace vesk::catalog
