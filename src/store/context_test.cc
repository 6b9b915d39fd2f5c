/*
 * Exercises the per-address context store against real files, with a temporary directory for each
 * test. Changes go in through SaveContext; the outcome is checked on the raw JSON text or through
 * LoadContext and readContexts, so both the written form and the tolerant reading are pinned. The
 * cases cover successive and simultaneous saves, the removal of an entry, and files that cannot be
 * read or decoded.
 */
#include "store/context.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <thread>
#include <vector>

#include "store/test_util.h"

namespace vesk::store {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

TEST(ContextFile, SavesCompactlyPerAddress) {
  TempDir dir;
  const std::string conf = dir / "vesk";
  ASSERT_TRUE(SaveContext(vesk::Context::Background(), conf, "https://vesk.cloud", [](Context& c) { c.Org = "acme"; }).has_value());
  // The update gets the stored context, so setting only App here keeps the Org of the save before.
  ASSERT_TRUE(SaveContext(vesk::Context::Background(), conf, "https://vesk.cloud", [](Context& c) { c.App = "shop"; }).has_value());
  ASSERT_TRUE(SaveContext(vesk::Context::Background(), conf, "http://localhost:3000", [](Context& c) { c.App = "<a&b>"; }).has_value());
  // The table is a std::map, so addresses come out in byte order whatever the order of saving:
  // "http:" sorts before "https" because ':' is less than 's'.
  EXPECT_EQ(ReadAll(contextPath(conf)),
            R"({"hosts":{"http://localhost:3000":{"app":"\u003ca\u0026b\u003e"},"https://vesk.cloud":{"org":"acme","app":"shop"}}})");
  EXPECT_EQ(testing::Mode(conf), 0700u);
  EXPECT_EQ(testing::Mode(contextPath(conf)), 0600u);
  EXPECT_EQ(LoadContext(conf, "https://vesk.cloud"), (Context{"acme", "shop"}));

  // Clearing one address leaves the others.
  ASSERT_TRUE(SaveContext(vesk::Context::Background(), conf, "https://vesk.cloud", [](Context& c) { c = Context(); }).has_value());
  EXPECT_EQ(ReadAll(contextPath(conf)), R"({"hosts":{"http://localhost:3000":{"app":"\u003ca\u0026b\u003e"}}})");
  EXPECT_EQ(testing::Entries(conf), std::set<std::string>{"context.json"});
}

// Saves for different addresses at once each keep their entry.
TEST(ContextFile, ConcurrentSavesLoseNothing) {
  TempDir dir;
  std::vector<std::thread> savers;
  for (int i = 0; i < 16; ++i) {
    // i is copied into the thread, since the loop goes on changing its own; the inner lambda may
    // refer to that copy because SaveContext has run it by the time it returns.
    savers.emplace_back([&, i] {
      EXPECT_TRUE(SaveContext(vesk::Context::Background(), dir.path(), "https://h" + std::to_string(i),
                              [&](Context& c) { c.Org = "org" + std::to_string(i); })
                      .has_value());
    });
  }
  for (auto& t : savers) t.join();
  auto table = readContexts(dir.path());
  EXPECT_EQ(table.size(), 16u);
  EXPECT_EQ(table["https://h7"].Org, "org7");
  EXPECT_EQ(testing::Entries(dir.path()), std::set<std::string>{"context.json"});
}

// A context file that is no regular file (a FIFO would hang the read)
// counts as empty, as a damaged one does.
TEST(ContextFile, AFifoCountsAsEmpty) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFO can take a file's name on Windows";
#else
  TempDir dir;
  ASSERT_EQ(::mkfifo(contextPath(dir.path()).c_str(), 0600), 0);
  EXPECT_EQ(LoadContext(dir.path(), "h"), Context{});
#endif
}

TEST(ContextFile, DamageCountsAsEmpty) {
  TempDir dir;
  struct Case {
    std::string content;
    Context want;
  };
  // Text that breaks JSON syntax, even only after a complete object, empties the whole table. A
  // value of the wrong kind costs just itself: the array given for the repeated "h" leaves the
  // first entry, and the number for "app" leaves "org".
  for (const Case& c : {
           Case{"{not json", {}},
           Case{R"([1,2])", {}},
           Case{R"({"hosts":{"h":{"org":"acme"},"h":[1]}})", {"acme", ""}},
           Case{R"({"hosts":{"h":{"org":"acme"}}} x)", {}},
           Case{R"({"HOSTS":{"h":{"ORG":"acme","app":7},"other":"x"}})", {"acme", ""}},
       }) {
    SCOPED_TRACE(c.content);
    WriteAll(contextPath(dir.path()), c.content);
    EXPECT_EQ(LoadContext(dir.path(), "h"), c.want);
  }
  // The last case's content is still in the file: the save keeps the "acme" that could be read,
  // adds the app, and drops the rest.
  ASSERT_TRUE(SaveContext(vesk::Context::Background(), dir.path(), "h", [](Context& c) { c.App = "shop"; }).has_value());
  EXPECT_EQ(ReadAll(contextPath(dir.path())), R"({"hosts":{"h":{"org":"acme","app":"shop"}}})");
}

}  // namespace
}  // namespace vesk::store
