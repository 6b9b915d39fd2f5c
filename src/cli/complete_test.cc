#include "cli/complete.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cli/app_test_util.h"
#include "store/store.h"

namespace vesk::cli {
namespace {

using testing::Harness;

class CompletionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    h.platform.Catalog(testing::readFile(VESK_CLI_TESTDATA "/catalog.json"));
    h.env["VESK_TOKEN"] = "t0";
    h.env["VESK_ORG"] = "acme";
    h.platform.Reply("list_apps", 200,
                     R"({"items":[{"id":"1","slug":"shop","name":"Shop"},{"id":"2","slug":"blog","name":"Blog"}]})");
  }
  // The names offered for the app of "vesk apps get", and whether the
  // platform was asked for them.
  std::pair<std::string, bool> complete() {
    const size_t before = h.platform.Calls("list_apps").size();
    auto r = h.Run({"__complete", "apps", "get", ""});
    EXPECT_EQ(r.code, 0) << r.err;
    return {r.out, h.platform.Calls("list_apps").size() > before};
  }
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(h.root + "/cache")) {
      if (e.path().filename().string().starts_with("complete-")) out.push_back(e.path().string());
    }
    return out;
  }
  Harness h;
};

constexpr std::string_view kOffered = "shop\tShop\nblog\tBlog\n:4\n";

TEST_F(CompletionCache, KeptForAMinuteThenAskedAgain) {
  EXPECT_EQ(complete(), std::make_pair(std::string(kOffered), true));
  ASSERT_EQ(cacheFiles().size(), 1u);
  EXPECT_EQ(complete(), std::make_pair(std::string(kOffered), false));
  h.now += kCompletionFresh;
  EXPECT_EQ(complete(), std::make_pair(std::string(kOffered), true));
}

// Something other than a regular file in the cache's place is no cache:
// the names are asked for, and Tab neither hangs on a FIFO nor reads on
// into a file of any size.
TEST_F(CompletionCache, OnlyARegularFileOfBoundedSizeIsRead) {
  ASSERT_EQ(complete().second, true);
  const std::vector<std::string> files = cacheFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string path = files[0];
  {
    // Still a valid cache, padded past the limit of a state file.
    std::string kept = testing::readFile(path);
    std::ofstream(path, std::ios::binary) << kept << std::string(store::kStateFileLimit, ' ');
  }
  EXPECT_EQ(complete(), std::make_pair(std::string(kOffered), true));
  EXPECT_EQ(complete(), std::make_pair(std::string(kOffered), false));
#ifdef _WIN32
  GTEST_SKIP() << "no FIFO can take a file's name on Windows";
#else
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(complete(), std::make_pair(std::string(kOffered), true));
#endif
}

}  // namespace
}  // namespace vesk::cli
