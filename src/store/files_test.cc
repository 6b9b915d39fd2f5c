#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include "os/wide_win.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>

#include "base/strings.h"
#include "store/store.h"
#include "store/test_util.h"

namespace vesk::store {
namespace {

using testing::Entries;
using testing::Mode;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

TEST(WriteFile, ReplacesWithOwnerOnlyFile) {
  TempDir dir;
  const std::string target = dir / "context.json";
  WriteAll(target, "old");
  std::filesystem::permissions(target, std::filesystem::perms(0644));
  ASSERT_TRUE(WriteFile(target, "new content").has_value());
  EXPECT_EQ(ReadAll(target), "new content");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"context.json"});
}

// Each failure keeps the old content and leaves no temporary file.
TEST(WriteFile, FailuresLeaveNothingBehind) {
  TempDir dir;
  {
    SCOPED_TRACE("target is a directory");
    std::filesystem::create_directory(dir / "taken");
    Status s = WriteFile(dir / "taken", "x");
    ASSERT_FALSE(s.has_value());
    const PathError* e = s.error().As<PathError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->op, "rename");
    EXPECT_TRUE(HasPrefix(s.error().Text(), "rename " + dir.path() + "/.taken.")) << s.error().Text();
    EXPECT_TRUE(HasSuffix(s.error().Text(), " " + dir.path() + "/taken: is a directory")) << s.error().Text();
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"taken"});
  }
  {
    SCOPED_TRACE("missing directory");
    Status s = WriteFile(dir / "absent/file.json", "x");
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(HasPrefix(s.error().Text(), "open " + dir.path() + "/absent/.file.json.")) << s.error().Text();
    EXPECT_TRUE(HasSuffix(s.error().Text(), ": no such file or directory")) << s.error().Text();
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"taken"});
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("write fails part way");
    const std::string target = dir / "credentials.json";
    WriteAll(target, "old content");
    // A file-size limit makes the write itself fail; done in a child so the
    // limit does not outlive the case.
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{4, 4};
      setrlimit(RLIMIT_FSIZE, &lim);
      Status s = WriteFile(target, std::string(100, 'x'));
      const PathError* e = s.has_value() ? nullptr : s.error().As<PathError>();
      _exit(e != nullptr && e->op == "write" && e->code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as expected";
    EXPECT_EQ(ReadAll(target), "old content");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"credentials.json", "taken"}));
  }
#endif
  // Windows has no limit on the size of a file that one process writes;
  // a full disk is what would fail a write there.
}

// A writer killed between creating its temporary file and renaming it
// leaves live tokens behind: the next write in the directory removes such
// files, but never one whose writer is alive or anybody else's file.
TEST(WriteFile, RemovesAbandonedTemporaryFiles) {
  TempDir dir;
  const std::string abandoned = dir / ".credentials.json.tmp-0123456789abcdef";
  const std::string empty = dir / ".context.json.tmp-00000000000000ff";
  const std::string live = dir / ".context.json.tmp-fedcba9876543210";
  WriteAll(abandoned, R"({"hosts":{"h":{"access_token":"t"}}})");
  WriteAll(empty, "");
  WriteAll(live, "being written");
#ifndef _WIN32
  int writer = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
#else
  // A writer holds its file open without sharing its deletion.
  HANDLE writer = CreateFileW(os::Widen(live).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
#endif
  for (std::string other : {".profile.tmp-0123", ".bashrc", "notes.tmp-0123456789abcdef", ".x.tmp-0123456789ABCDEF"}) {
    WriteAll(dir / other, "keep");
  }
  ASSERT_TRUE(WriteFile(dir / "credentials.json", "{}").has_value());
  EXPECT_EQ(Entries(dir.path()),
            (std::set<std::string>{"credentials.json", ".context.json.tmp-fedcba9876543210", ".profile.tmp-0123",
                                   ".bashrc", "notes.tmp-0123456789abcdef", ".x.tmp-0123456789ABCDEF"}));
#ifndef _WIN32
  ::close(writer);
#else
  CloseHandle(writer);
#endif
}

TEST(ReadStateFile, OnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  const std::string file = dir / "state.json";
  EXPECT_FALSE(ReadStateFile(file, 10).value().has_value());
  WriteAll(file, "0123456789");
  EXPECT_EQ(ReadStateFile(file, 10).value(), "0123456789");
  EXPECT_EQ(ReadStateFile(file, 9).error().Text(), file + " is larger than 9 bytes");
#ifndef _WIN32
  const std::string zero = dir / "zero.json";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  EXPECT_EQ(ReadStateFile(zero, 1 << 20).error().Text(), zero + " is not a regular file");
  const std::string fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadStateFile(fifo, 1 << 20).error().Text(), fifo + " is not a regular file");
#else
  // The device that every directory holds on Windows.
  EXPECT_EQ(ReadStateFile("NUL", 1 << 20).error().Text(), "NUL is not a regular file");
#endif
  EXPECT_EQ(ReadStateFile(dir.path(), 1 << 20).error().Text(), "read " + dir.path() + ": is a directory");
}

TEST(MakeDirs, CreatesMissingParentsOwnerOnly) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "a/b/c").has_value());
  EXPECT_EQ(Mode(dir / "a"), 0700u);
  EXPECT_EQ(Mode(dir / "a/b/c"), 0700u);
  ASSERT_TRUE(MakeDirs(dir / "a/b/c/").has_value());

  WriteAll(dir / "file", "");
  Status s = MakeDirs(dir / "file/sub");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "mkdir " + (dir / "file") + ": not a directory");
}

}  // namespace
}  // namespace vesk::store
