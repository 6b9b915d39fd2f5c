#include "os/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/result_matchers.h"
#include "os/dirs.h"
#include "os/internal/file_seams.h"
#include "os/temp_names.h"
#include "os/test_util.h"

namespace vesk::os {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;
using testing::IsOk;

class Scratch {
 public:
  Scratch() : path_(test::MakeScratchDir("vesk-os-")) {}
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the whole test run.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Lists one level only, dot files included, so a leftover temporary file shows up as an extra
  // name.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

// Reads without ReadBytes, to have an independent view of the content. A missing file gives an
// empty string, just as an empty one does.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::perms permsOf(const std::string& path) { return fs::perms(test::Mode(path)); }

// A name as long as a directory entry allows still gets its temporary
// file beside it, of the form the sweep removes once abandoned.
TEST(AtomicWriter, ANameOfTheLongestLengthCanBeWritten) {
  Scratch dir;
  for (size_t length : {size_t(233), size_t(234), size_t(250), kMaxNameBytes}) {
    SCOPED_TRACE(length);
    std::string name(length - 4, 'n');
    name += ".zip";
    if (length == 250) name.replace(232, 2, "\xc3\xa9");  // a character across the cut
    auto w = AtomicWriter::Create(dir / name, 0644);
    ASSERT_THAT(w, IsOk());
    EXPECT_THAT(w->Write("zip"), IsOk());
    ASSERT_THAT(w->Commit(), IsOk());
    auto bytes = ReadBytes(dir / name);  // UTF-8 on every system, unlike a stream's narrow path
    ASSERT_TRUE(bytes.has_value() && bytes->has_value());
    EXPECT_EQ((*bytes)->data, "zip");
  }
  EXPECT_EQ(dir.entries().size(), 4u);
}

TEST(AtomicWriter, StreamedContentAppearsOnlyOnCommit) {
  Scratch dir;
  const std::string target = dir / "site.zip";
  std::ofstream(target) << "old";
  {
    auto w = AtomicWriter::Create(target, 0644);
    ASSERT_THAT(w, IsOk());
    ASSERT_THAT(w->Write("new "), IsOk());
    ASSERT_THAT(w->Write("content"), IsOk());
    EXPECT_EQ(readAll(target), "old") << "nothing is visible before the commit";
    // The two entries are site.zip and the temporary file beside it.
    EXPECT_EQ(dir.entries().size(), 2u);
    FileStamp stamp;
    ASSERT_THAT(w->Commit(&stamp), IsOk());
    EXPECT_EQ(readAll(target), "new content");
    EXPECT_EQ(Stamp(target).value(), stamp) << "the stamp is the renamed file's, as a reader sees it";
  }
  // On POSIX the temporary file is created with 0600 and gets its exact mode from fchmod, so the
  // umask of whoever runs the test does not matter here.
  EXPECT_EQ(permsOf(target), fs::perms(0644));
  EXPECT_EQ(dir.entries(), std::set<std::string>{"site.zip"});
}

// A save made ready with a placeholder: only the last content given is
// renamed into place, however its length compares with the earlier ones.
TEST(AtomicWriter, RewriteReplacesWhatWasWritten) {
  Scratch dir;
  const std::string target = dir / "credentials.json";
  auto w = AtomicWriter::Create(target, 0600);
  ASSERT_THAT(w, IsOk());
  ASSERT_THAT(w->Write("a placeholder of some length"), IsOk());
  ASSERT_THAT(w->Rewrite("short"), IsOk());
  ASSERT_THAT(w->Rewrite("longer than short"), IsOk());
  ASSERT_THAT(w->Rewrite("final"), IsOk());
  ASSERT_THAT(w->Commit(), IsOk());
  EXPECT_EQ(readAll(target), "final");
}

TEST(AtomicWriter, AbandonedWriteLeavesTheOldFileAndNoTemporary) {
  Scratch dir;
  const std::string target = dir / "out.bin";
  std::ofstream(target) << "old";
  {
    auto w = AtomicWriter::Create(target, 0600);
    ASSERT_THAT(w, IsOk());
    // No Commit follows: at the closing brace the writer's state still holds the temporary name,
    // and its destructor deletes that file.
    ASSERT_THAT(w->Write("half"), IsOk());
  }
  EXPECT_EQ(readAll(target), "old");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"out.bin"});
  auto missingDir = AtomicWriter::Create(dir / "no/such/file", 0600);
  ASSERT_FALSE(missingDir.has_value());
  EXPECT_TRUE(IsNotExist(missingDir.error()));
  // The error names the temporary file, not the target, because that is the open that failed. Its
  // suffix is random, so only the start of the text is compared; rfind with position 0 is a prefix
  // test.
  EXPECT_EQ(missingDir.error().Text().rfind("open " + dir.path() + "/no/such/.file.", 0), 0u)
      << missingDir.error().Text();
}

// A temporary name that the cleaner did not know would stay behind for
// good once its writer died; one that it knew too widely would take other
// people's files.
TEST(AtomicWriter, ItsTemporaryFileHasTheFormTheCleanerKnows) {
  Scratch dir;
  auto w = AtomicWriter::Create(dir / "hosts.yml", 0600);
  ASSERT_THAT(w, IsOk());
  std::set<std::string> names = dir.entries();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(isTempName(*names.begin())) << *names.begin();
  EXPECT_EQ(names.begin()->rfind(".hosts.yml" + std::string(kTempMark), 0), 0u) << *names.begin();
  // Near misses: the first has 15 hex digits where the abandoned file in
  // CleanerLeavesALiveWritersFile has 16, the second lacks the ".tmp" part.
  for (std::string_view other : {".hosts.yml.tmp-0123456789abcde", ".hosts.yml-0123456789abcdef"}) {
    EXPECT_FALSE(isTempName(other)) << other;
  }
}

// Sets a seam for one test and clears it again, whatever the test does.
template <class Fn>
class withSeam {
 public:
  withSeam(Fn internal::FileSeams::*seam, Fn fn) : seam_(seam) { internal::fileSeams().*seam_ = std::move(fn); }
  ~withSeam() { internal::fileSeams().*seam_ = nullptr; }
  withSeam(const withSeam&) = delete;
  withSeam& operator=(const withSeam&) = delete;

 private:
  Fn internal::FileSeams::*seam_;
};

// Another process's sweep may come at any moment of a commit, the last
// one before the rename included: here every writer sweeps the directory
// just then, beside writers of other files in it. A file that a live
// writer is still renaming must never look abandoned.
TEST(AtomicWriter, SweepsBesideWritersTakeNoLiveFile) {
  Scratch dir;
  using Hook = std::function<void(const std::string&)>;
  withSeam<Hook> seam(&internal::FileSeams::beforeRename,
                      [&](const std::string&) { RemoveAbandonedTemporaryFiles(dir.path()); });
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  std::set<std::string> targets;
  for (int t = 0; t < 8; ++t) {
    const std::string name = "context-" + std::to_string(t) + ".json";
    targets.insert(name);
    writers.emplace_back([&, name] {
      for (int i = 0; i < 25; ++i) {
        FileStamp written;
        Status st = WriteFile(dir / name, "{\"n\":" + std::to_string(i) + "}", 0600, &written);
        std::lock_guard<std::mutex> lock(mu);
        if (!st) failures.push_back(st.error().Text());
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " writes failed, the first: " << failures.front();
  EXPECT_EQ(dir.entries(), targets);
  EXPECT_EQ(readAll(dir / "context-0.json"), "{\"n\":24}");
}

// A user name with a blank and a letter outside ASCII in every path, as in
// a profile of "C:\Users\Jé Doe": all of it reaches Windows as UTF-16.
TEST(Files, PathsWithBlanksAndNonAsciiNames) {
  Scratch scratch;
  const std::string dir = scratch / "J\u00e9 Doe/AppData/\u00c9t\u00e9 \u65e5\u672c";
  ASSERT_THAT(MakeDirs(dir, 0700), IsOk());
  EXPECT_EQ(permsOf(dir), fs::perms(0700));
  const std::string file = dir + "/credentials.json";
  FileStamp written;
  ASSERT_THAT(WriteFile(file, "{\"t\":\"\u00e9\"}", 0600, &written), IsOk());
  EXPECT_EQ(permsOf(file), fs::perms(0600)) << "credentials must not be readable by other users";
  auto bytes = ReadBytes(file);
  ASSERT_TRUE(bytes.has_value() && bytes->has_value());
  EXPECT_EQ((*bytes)->data, "{\"t\":\"\u00e9\"}");
  EXPECT_EQ(Stamp(file).value(), written);
  EXPECT_EQ(std::set<std::string>{"credentials.json"}, [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(std::u8string(dir.begin(), dir.end())))) {
      auto n = e.path().filename().u8string();
      names.insert(std::string(n.begin(), n.end()));
    }
    return names;
  }());
  auto lock = LockFile::TryCreate(file + ".lock");
  ASSERT_TRUE(lock.has_value() && lock->has_value()) << (lock.has_value() ? "exists" : lock.error().Text());
  EXPECT_FALSE(RemoveStaleLock(file + ".lock", std::chrono::seconds(0)));
}

// Another vesk may map a large file that is to be replaced (the catalog
// cache): the replacement still succeeds and the mapped bytes stay as
// they were (on Windows, where a mapped file cannot be replaced, it moves
// aside first).
TEST(AtomicWriter, ReplacesAFileThatIsMapped) {
  Scratch dir;
  const std::string path = dir / "tools.json";
  ASSERT_THAT(WriteFile(path, std::string(100000, 'a'), 0600), IsOk());
  auto mapped = MapFile(path, 1);
  ASSERT_TRUE(mapped.has_value());
  ASSERT_THAT(WriteFile(path, std::string(100000, 'b'), 0600), IsOk());
  EXPECT_EQ(readAll(path), std::string(100000, 'b'));
  EXPECT_EQ(mapped->data, std::string(100000, 'a'));
  // The view must go first, since the cleaner, which the next WriteFile runs through Create,
  // cannot delete a file that is still mapped.
  mapped.reset();
  // The old file, moved aside while it was mapped, goes with the next write.
  ASSERT_THAT(WriteFile(path, "c", 0600), IsOk());
  EXPECT_EQ(dir.entries(), std::set<std::string>{"tools.json"});
}

// A writer marks its temporary file as alive (an flock; on Windows, not
// sharing its deletion); only files without the mark are abandoned.
TEST(AtomicWriter, CleanerLeavesALiveWritersFile) {
  Scratch dir;
  auto live = AtomicWriter::Create(dir / "context.json", 0600);
  ASSERT_THAT(live, IsOk());
  std::ofstream(dir / ".credentials.json.tmp-0123456789abcdef") << "token";
  RemoveAbandonedTemporaryFiles(dir.path());
  EXPECT_EQ(dir.entries().size(), 1u) << "the live writer's file stays, the abandoned one goes";
  ASSERT_THAT(live->Commit(), IsOk());
  EXPECT_EQ(dir.entries(), std::set<std::string>{"context.json"});
}
TEST(ReadBytes, CopiedOrMappedTheBytesAreTheSame) {
  Scratch dir;
  const std::string path = dir / "doc.json";
  EXPECT_FALSE(ReadBytes(path).value().has_value()) << "a missing file is none, not an error";
  std::string big(200000, 'x');
  ASSERT_THAT(WriteFile(path, big, 0600), IsOk());
  for (size_t mapFrom : {size_t(0), size_t(1) << 16, SIZE_MAX}) {
    auto bytes = ReadBytes(path, mapFrom);
    ASSERT_TRUE(bytes.has_value() && bytes->has_value());
    EXPECT_EQ((*bytes)->data, big);
    EXPECT_EQ((*bytes)->stamp, Stamp(path).value());
  }
  EXPECT_FALSE(MapFile(path, big.size() + 1).has_value());
  EXPECT_EQ(MapFile(path, 16)->data.size(), big.size());
  // Replaced, the file has another stamp even with the same size.
  auto before = Stamp(path).value();
  ASSERT_THAT(WriteFile(path, std::string(200000, 'y'), 0600), IsOk());
  EXPECT_NE(Stamp(path).value(), before);
}

// A user's file that is rewritten while vesk reads it (a build writing
// into the site being published) is refused rather than sent torn, and a
// file cut short under the read costs an error, never the process.
TEST(ReadUnchanged, RefusesAFileThatChangesWhileItIsRead) {
  Scratch dir;
  const std::string path = dir / "big.bin";
  // Large enough for a buffer straight from the system.
  const std::string content(5 << 20, 'a');
  enum class want { whole, refused, either };
  struct Case {
    std::string name;
    std::function<void()> change;
    want outcome;
  };
  const Case cases[] = {
      {"unchanged", [] {}, want::whole},
      {"rewritten in place", [&] { std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "bb"; },
       want::refused},
      {"cut short", [&] { fs::resize_file(path, 4096); }, want::refused},
      {"grown", [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "c"; }, want::refused},
      // The open file is the old one, whole, but taking away its name is a
      // change of its status on Linux and may not be on Windows.
      {"replaced by renaming", [&] { ASSERT_THAT(WriteFile(path, "new", 0644), IsOk()); }, want::either},
  };
  using Hook = std::function<void(const std::string&)>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(WriteFile(path, content, 0644), IsOk());
    // Back in time, so that a change in place moves the modification time
    // even within the clock's tick.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const FileStamp stamp = Stamp(path).value().value();
    int calls = 0;
    withSeam<Hook> seam(&internal::FileSeams::duringRead, [&](const std::string& p) {
      EXPECT_EQ(p, path);
      ++calls;
      c.change();
    });
    auto read = ReadUnchanged(path);
    EXPECT_EQ(calls, 1);
    if (c.outcome == want::refused || (c.outcome == want::either && !read.has_value())) {
      EXPECT_THAT(read, FailsWith(path + ": the file changed while it was read"));
      continue;
    }
    ASSERT_TRUE(read.has_value() && read->has_value()) << (read.has_value() ? "missing" : read.error().Text());
    EXPECT_TRUE((*read)->data == content) << (*read)->data.size();
    EXPECT_EQ((*read)->stamp, stamp);
  }
  ASSERT_THAT(WriteFile(dir / "small.txt", "small", 0644), IsOk());
  EXPECT_EQ(ReadUnchanged(dir / "small.txt").value()->data, "small");
  EXPECT_FALSE(ReadUnchanged(dir / "missing").value().has_value());
  EXPECT_THAT(ReadUnchanged(dir.path()), FailsWith("read " + dir.path() + ": is a directory"));
}

TEST(MakeDirs, CreatesParentsWithTheModeAndAcceptsExisting) {
  Scratch dir;
  const std::string deep = dir / "a/b/c";
  // The scratch directory is the first ancestor found to exist; a, a/b and a/b/c are then made on
  // the way back from the recursion, each with the same mode.
  ASSERT_THAT(MakeDirs(deep, 0700), IsOk());
  EXPECT_EQ(permsOf(dir / "a"), fs::perms(0700));
  EXPECT_EQ(permsOf(deep), fs::perms(0700));
  EXPECT_THAT(MakeDirs(deep, 0700), IsOk());
  std::ofstream(dir / "file") << "x";
  EXPECT_THAT(MakeDirs(dir / "file", 0700), FailsWith("mkdir " + (dir / "file") + ": not a directory"));
}

TEST(LockFile, ExclusiveAndRemovedWithItsHolder) {
  Scratch dir;
  const std::string path = dir / "credentials.json.lock";
  {
    auto first = LockFile::TryCreate(path);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_FALSE(LockFile::TryCreate(path).value().has_value());
    EXPECT_THAT((*first)->Touch(), IsOk());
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

#ifndef _WIN32
// A file for everyone (a download) gets the umask as any program's file
// would; a private one is exactly private whatever the umask says.
TEST(AtomicWriter, OnlyAPrivateModeIsExact) {
  Scratch dir;
  const mode_t before = ::umask(027);
  Status shared = WriteFile(dir / "site.zip", "z", 0644);
  Status secret = WriteFile(dir / "credentials.json", "{}", 0600);
  ::umask(0277);
  Status narrowed = WriteFile(dir / "other.json", "{}", 0600);
  ::umask(before);
  ASSERT_THAT(shared, IsOk());
  ASSERT_THAT(secret, IsOk());
  ASSERT_THAT(narrowed, IsOk());
  EXPECT_EQ(permsOf(dir / "site.zip"), fs::perms(0640));
  EXPECT_EQ(permsOf(dir / "credentials.json"), fs::perms(0600));
  EXPECT_EQ(permsOf(dir / "other.json"), fs::perms(0600));
}
#endif

// The user's directories, from the variables each system has for them: a
// text that begins with "error: " is the error wanted.
TEST(UserDirs, ComeFromTheSystemsVariables) {
  using env = std::map<std::string, std::string>;
  struct Case {
    env vars;
    std::string config, cache;
  };
#ifndef _WIN32
  const Case cases[] = {
      // A relative base is ignored.
      {env{{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "relative"}}, "/home/u/.config", "/home/u/.cache"},
      {env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/xdg", "/home/u/.cache"},
      {env{}, "error: neither $XDG_CONFIG_HOME nor $HOME are defined",
       "error: neither $XDG_CACHE_HOME nor $HOME are defined"},
  };
#else
  const Case cases[] = {
      // Neither HOME nor the XDG variables count.
      {env{{"AppData", "C:\\Users\\J\u00e9 Doe\\AppData\\Roaming"}, {"HOME", "C:\\home"},
           {"XDG_CONFIG_HOME", "C:\\xdg"}},
       "C:\\Users\\J\u00e9 Doe\\AppData\\Roaming", "error: %LocalAppData% is not defined"},
      {env{{"LocalAppData", "D:\\Local"}}, "error: %AppData% is not defined", "D:\\Local"},
  };
#endif
  auto text = [](const Result<std::string>& r) { return r.has_value() ? *r : "error: " + r.error().Text(); };
  for (const Case& c : cases) {
    Getenv getenv = [&](std::string_view n) {
      auto it = c.vars.find(std::string(n));
      return it == c.vars.end() ? std::string() : it->second;
    };
    EXPECT_EQ(text(UserConfigDir(getenv)), c.config);
    EXPECT_EQ(text(UserCacheDir(getenv)), c.cache);
  }
}

}  // namespace
}  // namespace vesk::os
