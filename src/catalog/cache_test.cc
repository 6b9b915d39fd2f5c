#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "catalog/cache.h"
#include "catalog/cache_internal.h"
#include "catalog/decode.h"
#include "store/store.h"
#include "store/test_util.h"

namespace vesk::catalog {
namespace {

using store::testing::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view kHost = "https://api.example.eu";
const std::string kFile = "tools-56a2db900d86a80b.json";

std::chrono::system_clock::time_point at(std::string_view rfc3339) { return *store::ParseRFC3339(rfc3339); }

void write(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(Cache, FileNameComesFromTheAddress) {
  EXPECT_EQ(CacheFileName(kHost), kFile);
  EXPECT_NE(CacheFileName("https://api.example.eu:8443"), kFile);
}

TEST(Cache, RoundTrip) {
  TempDir tmp;
  const std::string dir = tmp / "cache/vesk";  // made with its parents
  const auto when = at("2026-11-03T10:15:30.123456789Z");
  const std::string body = "{\n  \"groups\": {},\n  \"tools\": [{\"name\": \"list_apps\", \"inputSchema\": {}}]\n}\n";
  ASSERT_TRUE(SaveTools(dir, kHost, when, "\"v1\"", body).has_value());

  const std::string text = store::testing::ReadAll(dir + "/" + kFile);
  const std::string stamp = store::FormatRFC3339(when);
  EXPECT_EQ(text, R"({"host":"https://api.example.eu","fetched_at":")" + stamp +
                      R"(","etag":"\"v1\"","body":{"groups":{},"tools":[{"name":"list_apps","inputSchema":{}}]}})");
#ifndef _WIN32
  // (On Windows, owner-only is an access list: the os tests check it.)
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/" + kFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  EXPECT_EQ(store::testing::Entries(dir).size(), 2u);  // the file and its index

  auto loaded = LoadTools(dir, kHost);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  const CachedTools& c = **loaded;
  EXPECT_EQ(c.Host, kHost);
  EXPECT_EQ(c.ETag, "\"v1\"");
  EXPECT_EQ(c.FetchedAt, when);
  EXPECT_EQ(c.Body(), R"({"groups":{},"tools":[{"name":"list_apps","inputSchema":{}}]})");
  ASSERT_NE(c.catalog, nullptr);
  EXPECT_EQ(c.catalog->Tools.at(0).Name, "list_apps");

  // Without a tag the member is left out.
  ASSERT_TRUE(SaveTools(dir, kHost, when, "", "{}").has_value());
  EXPECT_EQ(store::testing::ReadAll(dir + "/" + kFile).find("etag"), std::string::npos);
  EXPECT_EQ((*LoadTools(dir, kHost))->ETag, "");
}

TEST(Cache, ALargeFileKeepsItsSchemas) {
  // Large enough to be read by mapping the file.
  std::string body = R"({"groups":{},"tools":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) body += ',';
    body += R"({"name":"tool_)" + std::to_string(i) + R"(","inputSchema":{"properties":{"n":{"default":)" +
            std::to_string(i) + "}}}}";
  }
  body += "]}";
  TempDir tmp;
  ASSERT_TRUE(SaveTools(tmp.path(), kHost, at("2026-11-03T10:15:30Z"), "", body).has_value());
  auto loaded = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  const CachedTools& c = **loaded;
  ASSERT_NE(c.catalog, nullptr);
  ASSERT_EQ(c.catalog->Tools.size(), 2000u);
  EXPECT_EQ(c.catalog->Tools[1999].InputSchema().Path("properties.n.default")->text, "1999");
  EXPECT_EQ(c.Body(), body);
}

// Everything a tool carries, so that two ways of loading can be compared.
std::string describe(const Catalog& c) {
  std::string out = c.Version + (c.HasGroups ? " groups\n" : "\n");
  for (const auto& [name, g] : c.Groups) out += "group " + name + " " + g.Summary + " " + Join(g.Aliases, ",") + "\n";
  for (const auto& t : c.Tools) {
    const Annotations& a = t.Annotations;
    out += Format("tool {}|{}|{}|{}{}{}{}|{}|{}|{}|{}|{}|", t.Name, t.Title, t.Description, a.ReadOnlyHint,
                  a.DestructiveHint, a.IdempotentHint, a.OpenWorldHint, Join(t.Scopes, ","), t.CLI.Group, t.CLI.Verb,
                  t.CLI.Arg, t.CLI.Pairs);
    if (t.CLI.List) out += t.CLI.List->Items + ":" + Join(t.CLI.List->Columns, ",");
    out += Format("|{}|{}|{}\n", t.InputSchemaJSON().data() == nullptr, t.InputSchemaJSON(),
                  json::Encode(t.InputSchema()));
  }
  return out;
}

// Late enough for any file just written to count as settled.
std::chrono::system_clock::time_point later() { return std::chrono::system_clock::now() + 1min; }

TEST(Cache, TheIndexGivesTheSameCatalog) {
  const std::string body = R"({"version":"3","groups":{"apps":{"summary":"Apps","aliases":["app"]}},"tools":[
    {"name":"list_apps","title":"List \"apps\"","description":"Lists apps \u2014 all of them.",
     "inputSchema":{"type":"object","properties":{"org":{"type":"string"}}},
     "annotations":{"readOnlyHint":true,"openWorldHint":true},
     "scopes":["apps:read","a scope with a name longer than a short string"],
     "cli":{"group":"apps","verb":"list","list":{"items":"items","columns":["id","name"]}},"path":"/apps"},
    {"name":"raw","inputSchema":null,"cli":{"verb":"raw","arg":"id","pairs":"labels"},"scopes":null},
    {"NAME":"first","name":"second","Description":"folded","unknown":[1,{"a":null}]},
    {"name":"bare"}]})";
  TempDir tmp;
  ASSERT_TRUE(SaveTools(tmp.path(), kHost, at("2026-11-03T10:15:30Z"), "", body).has_value());
  const std::string index = tmp / "tools-56a2db900d86a80b.idx";

  // Saving writes the index along with the file. The load is let go of
  // before the index is removed: Windows removes no file that is mapped.
  std::string indexedText, indexedBody;
  {
    auto indexed = LoadTools(tmp.path(), kHost);
    ASSERT_TRUE(indexed.has_value() && indexed->has_value());
    ASSERT_NE((*indexed)->catalog, nullptr);
    EXPECT_TRUE((*indexed)->FromIndex);
    indexedText = describe(*(*indexed)->catalog);
    EXPECT_EQ((*indexed)->catalog->Tools.at(2).Name, "second");
    EXPECT_EQ((*indexed)->catalog->Tools.at(0).Description, "Lists apps \u2014 all of them.");
    indexedBody = (*indexed)->Body();
  }

  // Without it, a file changed this moment is decoded in full and gets no
  // index yet; one left alone for a while gets it again.
  std::filesystem::remove(index);
  auto full = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(full.has_value() && full->has_value());
  ASSERT_NE((*full)->catalog, nullptr);
  EXPECT_FALSE((*full)->FromIndex);
  EXPECT_FALSE(std::filesystem::exists(index));
  ASSERT_TRUE(internal::LoadToolsAt(tmp.path(), kHost, later()).has_value());
  EXPECT_TRUE(std::filesystem::exists(index));

  EXPECT_EQ(indexedText, describe(*(*full)->catalog));
  EXPECT_EQ(indexedBody, (*full)->Body());
}

TEST(Cache, TheIndexCountsOnlyForTheFileItWasMadeFrom) {
  TempDir tmp;
  const std::string path = tmp / kFile;
  const std::string index = tmp / "tools-56a2db900d86a80b.idx";
  auto record = [](std::string_view name) {
    return R"({"host":"https://api.example.eu","body":{"groups":{},"tools":[{"name":")" + std::string(name) + R"("}]}})";
  };
  auto load = [&]() {
    auto got = internal::LoadToolsAt(tmp.path(), kHost, later());
    EXPECT_TRUE(got.has_value() && got->has_value() && (*got)->catalog != nullptr);
    return got.has_value() && got->has_value() ? std::move(**got) : CachedTools{};
  };
  write(path, record("aaaa"));
  EXPECT_FALSE(load().FromIndex);
  EXPECT_TRUE(load().FromIndex);

  // Rewritten in place with as many bytes: the change time tells, once the
  // file system's clock has moved on (it may count in coarse steps).
  auto changedAt = [&] {
#ifdef _WIN32
    // Windows keeps no change time apart from the write time a rewrite moves.
    std::error_code ec;
    return std::filesystem::last_write_time(path, ec);
#else
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
#endif
  };
  const auto before = changedAt();
  for (int i = 0; i < 300 && changedAt() == before; ++i) {
    std::this_thread::sleep_for(10ms);
    write(path, record("bbbb"));
  }
  ASSERT_NE(changedAt(), before);
  CachedTools changed = load();
  EXPECT_FALSE(changed.FromIndex);
  EXPECT_EQ(changed.catalog->Tools.at(0).Name, "bbbb");

  // A damaged index is noticed, and made again.
  std::string damaged = store::testing::ReadAll(index);
  damaged[damaged.size() - 3] ^= 0x20;
  write(index, damaged);
  CachedTools reread = load();
  EXPECT_FALSE(reread.FromIndex);
  EXPECT_EQ(reread.catalog->Tools.at(0).Name, "bbbb");
  EXPECT_TRUE(load().FromIndex);
  write(index, "short");
  EXPECT_FALSE(load().FromIndex);
}

// The index spares only the tools it describes. An index that claims a
// file whose other strings are damaged (a cut escape here) must not switch
// off their checks: the decode fails, as it does without the index.
TEST(Cache, AForgedIndexSparesOnlyTheTools) {
  const std::string head = R"({"host":"https://api.example.eu","body":{"groups":{},"tools":[{"name":"a"}]},"etag":)";
  const std::string good = head + R"("0123\u0041"})";
  auto full = internal::DecodeCacheFile(internal::Owned(good));
  ASSERT_TRUE(full.has_value()) << full.error().Text();
  EXPECT_EQ(full->etag, "0123A");
  const std::string snapshot = internal::Snapshot(*full);
  const internal::Text known = internal::Owned(snapshot);
  for (std::string_view etag : {R"("0123\u"})", R"("0123\u00"})", R"("\x"})", "\"\x01\"}", "\"\xff\"}"}) {
    SCOPED_TRACE(etag);
    // Owned copies of exactly the text, so that AddressSanitizer sees a
    // read past its end.
    const std::string bad = head + std::string(etag);
    EXPECT_FALSE(internal::DecodeCacheFile(internal::Owned(bad), &known).has_value());
    EXPECT_FALSE(internal::DecodeCacheFile(internal::Owned(bad)).has_value());
  }
  auto indexed = internal::DecodeCacheFile(internal::Owned(good), &known);
  ASSERT_TRUE(indexed.has_value()) << indexed.error().Text();
  EXPECT_EQ(indexed->etag, "0123A");
}

// A record may name its body, or a body its tools, more than once; the
// last one counts. The index describes that last list, and an earlier one
// is read in full on the way to it, as without the index.
TEST(Cache, AnIndexFitsARecordThatNamesItsToolsTwice) {
  const std::string two = R"({"groups":{},"tools":[{"name":"a"}],"tools":[{"name":"b"},{"name":"c"}]})";
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"({"host":"h","body":{"tools":[{"name":"x"}]},"body":)" + two + "}", {"b", "c"}},
      {R"({"host":"h","body":)" + two + "}", {"b", "c"}},
      // The list that counts has no tools, or none at all: an earlier
      // list, or one whose body did not decode, is not the index's.
      {R"({"host":"h","body":{"tools":[{"name":"x"}]},"body":{"groups":{}}})", {}},
      {R"({"host":"h","body":{"tools":[{"name":"x","path":{}}]},"body":{"groups":{}}})", {}},
      {R"({"host":"h","body":{"tools":[{"name":"x"}],"tools":null}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto full = internal::DecodeCacheFile(internal::Owned(c.text));
    ASSERT_TRUE(full.has_value()) << full.error().Text();
    const internal::Text known = internal::Owned(internal::Snapshot(*full));
    auto indexed = internal::DecodeCacheFile(internal::Owned(c.text), &known);
    ASSERT_TRUE(indexed.has_value()) << indexed.error().Text();
    for (const auto* f : {&*full, &*indexed}) {
      std::vector<std::string> names;
      for (const auto& t : (*f->catalog)->Tools) names.emplace_back(t.Name);
      EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(indexed->toolsBegin, full->toolsBegin);
    EXPECT_EQ(indexed->toolsEnd, full->toolsEnd);
  }
}

TEST(Cache, NoUsableRecord) {
  TempDir tmp;
  const std::string path = tmp / kFile;
  const std::string good = R"({"host":"https://api.example.eu","fetched_at":"2026-11-03T10:15:30+01:00","body":{}})";
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"damaged", good.substr(0, good.size() - 3)},
      {"another address", R"({"host":"https://other.example.eu","fetched_at":"2026-11-03T10:15:30Z","body":{}})"},
      {"a time that is not RFC 3339", R"({"host":"https://api.example.eu","fetched_at":"yesterday","body":{}})"},
      {"not an object", "[]"},
      {"a host that is not text", R"({"host":1,"body":{}})"},
      {"data after the record", good + "x"},
      {"a syntax fault deep in the body",
       R"({"host":"https://api.example.eu","body":{"tools":[{"inputSchema":{"properties":{"a":{"default":[1,]}}}}]}})"},
      {"a syntax fault after a body that is no catalog",
       R"({"host":"https://api.example.eu","body":{"tools":7},"etag":"\x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path, c.text);
    auto got = LoadTools(tmp.path(), kHost);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_FALSE(got->has_value());
  }

  write(path, good);
  auto ok = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_EQ((*ok)->FetchedAt, at("2026-11-03T09:15:30Z"));

  std::filesystem::remove(path);
  auto missing = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  std::filesystem::create_directory(path);
  auto unreadable = LoadTools(tmp.path(), kHost);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Text(), "read " + path + ": is a directory");

#ifndef _WIN32
  // A FIFO would hang the read and /dev/zero never end: neither is a cache.
  // (Windows has neither in its file system.)
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(fifo.has_value()) << fifo.error().Text();
  EXPECT_FALSE(fifo->has_value());
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);
  auto zero = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(zero.has_value()) << zero.error().Text();
  EXPECT_FALSE(zero->has_value());
#endif
}

TEST(Cache, BodyThatIsNoCatalog) {
  TempDir tmp;
  // The record is read on after the body.
  const std::string body = R"({"tools":[{"inputSchema":{"type":7}}]})";
  write(tmp / kFile, R"({"fetched_at":"2026-11-03T10:15:30Z","body":)" + body +
                         R"(,"etag":"\"v9\"","host":"https://api.example.eu"})");
  auto got = LoadTools(tmp.path(), kHost);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->ETag, "\"v9\"");
  EXPECT_EQ((*got)->Body(), body);
  EXPECT_EQ((*got)->catalog, nullptr);
  ASSERT_TRUE((*got)->catalogErr.has_value());
  EXPECT_EQ((*got)->catalogErr->Text(),
            "the tool list is not valid: json: cannot unmarshal number into field tools[0].inputSchema.type of type "
            "[]string");
}

}  // namespace
}  // namespace vesk::catalog
