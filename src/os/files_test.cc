#include "os/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>
#include <fstream>
#include <set>
#include <sstream>

#include "os/dirs.h"

namespace vesk::os {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "vesk-os-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::perms permsOf(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(AtomicWriter, StreamedContentAppearsOnlyOnCommit) {
  Scratch dir;
  const std::string target = dir / "site.zip";
  std::ofstream(target) << "old";
  {
    auto w = AtomicWriter::Create(target, 0644);
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    ASSERT_TRUE(w->Write("new ").has_value());
    ASSERT_TRUE(w->Write("content").has_value());
    EXPECT_EQ(readAll(target), "old") << "nothing is visible before the commit";
    EXPECT_EQ(dir.entries().size(), 2u);
    FileStamp stamp;
    ASSERT_TRUE(w->Commit(&stamp).has_value());
    EXPECT_EQ(readAll(target), "new content");
    EXPECT_EQ(Stamp(target).value(), stamp) << "the stamp is the renamed file's, as a reader sees it";
  }
  EXPECT_EQ(permsOf(target), fs::perms(0644));
  EXPECT_EQ(dir.entries(), std::set<std::string>{"site.zip"});
}

TEST(AtomicWriter, AbandonedWriteLeavesTheOldFileAndNoTemporary) {
  Scratch dir;
  const std::string target = dir / "out.bin";
  std::ofstream(target) << "old";
  {
    auto w = AtomicWriter::Create(target, 0600);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->Write("half").has_value());
  }
  EXPECT_EQ(readAll(target), "old");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"out.bin"});
  auto missingDir = AtomicWriter::Create(dir / "no/such/file", 0600);
  ASSERT_FALSE(missingDir.has_value());
  EXPECT_TRUE(IsNotExist(missingDir.error()));
  EXPECT_EQ(missingDir.error().Text().rfind("open " + dir.path() + "/no/such/.file.", 0), 0u)
      << missingDir.error().Text();
}

TEST(ReadFile, CopiedOrMappedTheBytesAreTheSame) {
  Scratch dir;
  const std::string path = dir / "doc.json";
  EXPECT_FALSE(ReadFile(path).value().has_value()) << "a missing file is none, not an error";
  std::string big(200000, 'x');
  ASSERT_TRUE(WriteFile(path, big, 0600).has_value());
  for (size_t mapFrom : {size_t(0), size_t(1) << 16, SIZE_MAX}) {
    auto bytes = ReadFile(path, mapFrom);
    ASSERT_TRUE(bytes.has_value() && bytes->has_value());
    EXPECT_EQ((*bytes)->data, big);
    EXPECT_EQ((*bytes)->stamp, Stamp(path).value());
  }
  EXPECT_FALSE(MapFile(path, big.size() + 1).has_value());
  EXPECT_EQ(MapFile(path, 16)->data.size(), big.size());
  // Replaced, the file has another stamp even with the same size.
  auto before = Stamp(path).value();
  ASSERT_TRUE(WriteFile(path, std::string(200000, 'y'), 0600).has_value());
  EXPECT_NE(Stamp(path).value(), before);
}

TEST(MakeDirs, CreatesParentsWithTheModeAndAcceptsExisting) {
  Scratch dir;
  const std::string deep = dir / "a/b/c";
  ASSERT_TRUE(MakeDirs(deep, 0700).has_value());
  EXPECT_EQ(permsOf(dir / "a"), fs::perms(0700));
  EXPECT_EQ(permsOf(deep), fs::perms(0700));
  EXPECT_TRUE(MakeDirs(deep, 0700).has_value());
  std::ofstream(dir / "file") << "x";
  auto onFile = MakeDirs(dir / "file", 0700);
  ASSERT_FALSE(onFile.has_value());
  EXPECT_EQ(onFile.error().Text(), "mkdir " + (dir / "file") + ": not a directory");
}

TEST(LockFile, ExclusiveAndRemovedWithItsHolder) {
  Scratch dir;
  const std::string path = dir / "credentials.json.lock";
  {
    auto first = LockFile::TryCreate(path);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_FALSE(LockFile::TryCreate(path).value().has_value());
    EXPECT_TRUE((*first)->Touch().has_value());
    // A live holder's file is never taken, however old it looks.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_FALSE(RemoveStaleLock(path, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // Left behind by a holder that is gone: removed once old enough.
  std::ofstream(path) << "";
  EXPECT_FALSE(RemoveStaleLock(path, std::chrono::seconds(30)));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_TRUE(RemoveStaleLock(path, std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(path));
}

TEST(Walk, VisitsInOrderAndDoesNotFollowLinks) {
  Scratch dir;
  const std::string root = dir / "site";
  ASSERT_TRUE(MakeDirs(root + "/css", 0700).has_value());
  std::ofstream(root + "/index.html") << "<p>";
  std::ofstream(root + "/css/a.css") << "a{}";
  fs::create_directory_symlink(dir.path(), root + "/up");
  fs::create_symlink(root + "/index.html", root + "/alias.html");
  std::vector<std::string> seen;
  ASSERT_TRUE(Walk(root + "/", [&](const DirEntry& e) -> Status {
                const char* kinds[] = {"file", "dir", "link", "other"};
                seen.push_back(e.relative + " " + kinds[int(e.kind)] + " " + std::to_string(e.size));
                EXPECT_EQ(e.path, root + "/" + e.relative);
                return Ok();
              }).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"alias.html link 0", "css dir 0", "css/a.css file 3",
                                            "index.html file 3", "up link 0"}));
  auto stop = Walk(root, [](const DirEntry& e) -> Status {
    if (e.relative == "css") return Error::New("enough");
    return Ok();
  });
  EXPECT_EQ(stop.error().Text(), "enough");
  EXPECT_TRUE(IsNotExist(Walk(dir / "none", [](const DirEntry&) { return Ok(); }).error()));
}

TEST(UserDirs, FollowTheBaseDirectoryRules) {
  std::map<std::string, std::string> env = {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "relative"}};
  Getenv getenv = [&](std::string_view n) { return env.count(std::string(n)) ? env[std::string(n)] : ""; };
  EXPECT_EQ(UserConfigDir(getenv).value(), "/home/u/.config");
  EXPECT_EQ(UserCacheDir(getenv).value(), "/home/u/.cache") << "a relative base is ignored";
  env["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_EQ(UserConfigDir(getenv).value(), "/xdg");
  env.clear();
  EXPECT_EQ(UserCacheDir(getenv).error().Text(), "neither $XDG_CACHE_HOME nor $HOME are defined");
}

}  // namespace
}  // namespace vesk::os
