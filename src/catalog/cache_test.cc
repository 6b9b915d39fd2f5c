#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "catalog/catalog.h"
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
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/" + kFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(store::testing::Entries(dir).size(), 1u);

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
