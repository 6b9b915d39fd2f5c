#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
  ::chmod(target.c_str(), 0644);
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
    ::mkdir((dir / "taken").c_str(), 0700);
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
