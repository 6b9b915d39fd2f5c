/*
 * Checks the walk, the file kinds and the path resolution against real entries on disk. The
 * fixture gives each test its own scratch directory and removes it afterwards, so a test leaves
 * nothing there for the next. Tests that need symbolic links skip where the system refuses to make
 * one, and the path syntax and FIFO cases depend on the platform.
 */
#include "os/site_fs.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "os/test_util.h"

namespace vesk::os {
namespace {

namespace fs = std::filesystem;

class SiteFs : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeScratchDir("vesk-sitefs-"); }
  void TearDown() override { fs::remove_all(dir_); }
  // Parents come first because ofstream creates no directories. Binary mode keeps Windows from
  // expanding newlines, so the size on disk equals text.size().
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
  std::error_code linked;
  // The error_code overload reports a refusal instead of throwing, which leaves room to skip.
  fs::create_directory_symlink(dir_ + "/a", dir_ + "/c-link", linked);
  // Windows lets only some accounts make links.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  std::vector<std::string> seen;
  Status st = Walk(dir_, [&](const std::string& rel, const FileInfo& info) -> Result<WalkStep> {
    // The suffix records the kind, so one comparison checks order and kinds together.
    seen.push_back(rel + (info.kind == FileKind::Link ? "@" : info.kind == FileKind::Directory ? "/" : ""));
    return rel == "skip" ? WalkStep::SkipDir : WalkStep::Continue;
  });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // "a/" and its entries precede "b.txt"; "c-link@" shows none of its target's files, and "skip/"
  // is reported though "skip/x.txt" is not.
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/y.txt", "a/z.txt", "b.txt", "c-link@", "skip/"}));
}

TEST_F(SiteFs, KindsAndLinks) {
  write("f", "12345");
  std::error_code linked;
  fs::create_symlink(dir_ + "/f", dir_ + "/to-f", linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  // The target is never created, so this link dangles.
  fs::create_symlink(dir_ + "/missing", dir_ + "/nowhere");
  EXPECT_EQ(Lstat(dir_ + "/to-f")->kind, FileKind::Link);
  EXPECT_EQ(Stat(dir_ + "/to-f")->kind, FileKind::Regular);
  EXPECT_EQ(Stat(dir_ + "/to-f")->size, 5u);
  // Paths come back with "/" between the parts, as vesk joins them.
  std::string canonical = fs::canonical(dir_ + "/f").string();
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  EXPECT_EQ(RealPath(dir_ + "/to-f").value(), canonical);
#ifndef _WIN32
  // Windows has no FIFOs.
  ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(Lstat(dir_ + "/pipe")->kind, FileKind::Other);
#endif
  // Resolution needs an existing target, so the dangling link fails here although the link itself
  // is there.
  auto broken = RealPath(dir_ + "/nowhere");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(IsNotExist(broken.error()));
}

TEST_F(SiteFs, AbsoluteCleansWithoutResolving) {
  struct Case {
    std::string in, want;
  };
#ifndef _WIN32
  // ".." cancels "b" and "//" collapses to one slash; none of these directories has to exist.
  const Case cases[] = {{"/a/./b/../c//d", "/a/c/d"}, {"/", "/"}};
#else
  const Case cases[] = {{"C:\\a\\.\\b\\..\\c//d", "C:/a/c/d"}, {"C:/", "C:/"}};
#endif
  for (const Case& c : cases) EXPECT_EQ(Absolute(c.in).value(), c.want) << c.in;
}

// The walk of a directory whose path holds a blank and letters outside
// ASCII, as a user's profile may ("C:\Users\Jé Doe").
TEST_F(SiteFs, WalkThroughNonAsciiPaths) {
  const std::string root = dir_ + "/J\u00e9 Doe";
  ASSERT_TRUE(MakeDirs(root + "/\u00e9t\u00e9", 0700).has_value());
  ASSERT_TRUE(WriteFile(root + "/\u00e9t\u00e9/\u65e5\u672c.html", "<p>", 0644).has_value());
  ASSERT_TRUE(WriteFile(root + "/index.html", "<p>", 0644).has_value());
  std::vector<std::string> seen;
  Status st = Walk(root, [&](const std::string& rel, const FileInfo& info) -> Result<WalkStep> {
    seen.push_back(rel + (info.kind == FileKind::Directory ? "/" : ":" + std::to_string(info.size)));
    return WalkStep::Continue;
  });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"index.html:3", "\u00e9t\u00e9/", "\u00e9t\u00e9/\u65e5\u672c.html:3"}));
  EXPECT_EQ(Stat(root + "/index.html")->size, 3u);
  auto real = RealPath(root + "/index.html");
  ASSERT_TRUE(real.has_value()) << real.error().Text();
  // Only the tail is compared, since the scratch directory's own path may resolve through links.
  EXPECT_TRUE(real->ends_with("/J\u00e9 Doe/index.html")) << *real;
  EXPECT_TRUE(IsNotExist(Lstat(root + "/missing").error()));
}

}  // namespace
}  // namespace vesk::os
