#include "os/site_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk::os {
namespace {

namespace fs = std::filesystem;

class SiteFs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-sitefs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << text;
  }
  std::string dir_;
};

TEST_F(SiteFs, WalkIsLexicalAndNeverFollowsLinks) {
  write("b.txt", "b");
  write("a/z.txt", "z");
  write("a/y.txt", "y");
  write("skip/x.txt", "x");
  fs::create_symlink(dir_ + "/a", dir_ + "/c-link");
  std::vector<std::string> seen;
  Status st = Walk(dir_, [&](const std::string& rel, const FileInfo& info) -> Result<WalkStep> {
    seen.push_back(rel + (info.kind == FileKind::Link ? "@" : info.kind == FileKind::Directory ? "/" : ""));
    return rel == "skip" ? WalkStep::SkipDir : WalkStep::Continue;
  });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/y.txt", "a/z.txt", "b.txt", "c-link@", "skip/"}));
}

TEST_F(SiteFs, KindsAndLinks) {
  write("f", "12345");
  fs::create_symlink(dir_ + "/f", dir_ + "/to-f");
  fs::create_symlink(dir_ + "/missing", dir_ + "/nowhere");
  ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(Lstat(dir_ + "/to-f")->kind, FileKind::Link);
  EXPECT_EQ(Stat(dir_ + "/to-f")->kind, FileKind::Regular);
  EXPECT_EQ(Stat(dir_ + "/to-f")->size, 5u);
  EXPECT_EQ(Lstat(dir_ + "/pipe")->kind, FileKind::Other);
  EXPECT_EQ(RealPath(dir_ + "/to-f").value(), fs::canonical(dir_ + "/f").string());
  auto broken = RealPath(dir_ + "/nowhere");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(IsNotExist(broken.error()));
  EXPECT_EQ(Absolute("/a/./b/../c//d").value(), "/a/c/d");
}

}  // namespace
}  // namespace vesk::os
