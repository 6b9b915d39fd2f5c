#include "store/lock.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#else
#include "os/wide_win.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/errors.h"
#include "store/test_util.h"

namespace vesk::store {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WriteAll;

#ifndef _WIN32
// Sets path's modification time to age ago.
void Backdate(const std::string& path, std::chrono::seconds age) {
  timeval now{};
  gettimeofday(&now, nullptr);
  timeval times[2] = {now, now};
  times[1].tv_sec -= age.count();
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

time_t MTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

// Another process's hold on the lock file: open, and locked when held.
struct Holder {
  Holder(const std::string& path, bool held) : fd(::open(path.c_str(), O_RDONLY)) {
    if (held) {
      EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
  }
  ~Holder() { ::close(fd); }
  int fd;
};
#else
void Backdate(const std::string& path, std::chrono::seconds age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age, ec);
  ASSERT_FALSE(ec) << ec.message();
}

time_t MTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(os::Widen(path).c_str(), GetFileExInfoStandard, &data);
  const uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return static_cast<time_t>(ticks / 10000000 - 11644473600ULL);
}

// Another process's hold on the lock file: open as vesk opens it (sharing
// all), its first byte locked. A holder that died has no handle left open
// on Windows; one left open would keep the removed file's name until it
// is closed, where the file system deletes the old way.
struct Holder {
  Holder(const std::string& path, bool held) {
    if (!held) return;
    h = CreateFileW(os::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED at{};
    EXPECT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  }
  ~Holder() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE h = INVALID_HANDLE_VALUE;
};
#endif

// Gives up at once when the lock is not free.
LockSettings NoWait() { return {.wait = 0ms, .retry = 1ms, .stale = 30s, .heartbeat = 5s}; }

TEST(Lock, TakesAndReleases) {
  TempDir dir;
  const std::string path = dir / "credentials.json.lock";
  {
    auto l = lock(Context::Background(), path, NoWait());
    ASSERT_TRUE(l.has_value()) << l.error().Text();
    EXPECT_EQ(testing::Mode(path), 0600u);
    auto again = lock(Context::Background(), path, NoWait());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Text(), "another vesk command holds " + path + "; remove it if none is running");
  }
  EXPECT_TRUE(testing::Entries(dir.path()).empty());
}

TEST(Lock, LeftBehindFileByAge) {
  struct Case {
    std::chrono::seconds age;
    bool heldByLiveProcess, taken;
  };
  // A holder that died (a SIGKILL) lets go of its flock: its file is taken
  // over once it is past the moment between its creation and the flock.
  for (const Case& c : {Case{31s, false, true}, Case{29s, false, true}, Case{3s, false, true}, Case{0s, false, false},
                        Case{3600s, true, false}}) {
    SCOPED_TRACE(c.age.count());
    TempDir dir;
    const std::string path = dir / "credentials.json.lock";
    WriteAll(path, "");
    Holder holder(path, c.heldByLiveProcess);
    Backdate(path, c.age);

    auto l = lock(Context::Background(), path, NoWait());
    EXPECT_EQ(l.has_value(), c.taken);
    if (!c.taken) {
      EXPECT_EQ(l.error().Text(), "another vesk command holds " + path + "; remove it if none is running");
    }
  }
}

// No lock file can be created over a link, and none of ours is one: a
// link at the path (a dangling one above all) is taken over at once.
TEST(Lock, ALinkAtThePathIsLeftBehind) {
  TempDir dir;
  const std::string path = dir / "credentials.json.lock";
  for (std::string target : {dir / "nowhere", dir / "there"}) {
    SCOPED_TRACE(target);
    if (target == dir / "there") WriteAll(target, "");
    std::error_code linked;
    std::filesystem::create_symlink(target, path, linked);
    // Windows lets only some accounts make links.
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
    auto l = lock(Context::Background(), path, NoWait());
    ASSERT_TRUE(l.has_value()) << l.error().Text();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    l->Release();
  }
  EXPECT_EQ(testing::Entries(dir.path()), std::set<std::string>{"there"});
}

TEST(Lock, WaitsForTheHolder) {
  TempDir dir;
  const std::string path = dir / "credentials.json.lock";
  auto first = lock(Context::Background(), path, NoWait());
  ASSERT_TRUE(first.has_value());
  std::jthread releaser([&] {
    std::this_thread::sleep_for(100ms);
    first->Release();
  });
  auto second = lock(Context::Background(), path, {.wait = 600s, .retry = 5ms});
  EXPECT_TRUE(second.has_value()) << second.error().Text();
}

TEST(Lock, InterruptEndsTheWait) {
  TempDir dir;
  const std::string path = dir / "credentials.json.lock";
  WriteAll(path, "");
  Context ctx = Context::Background().WithCancel();
  std::jthread interrupter([&] {
    std::this_thread::sleep_for(30ms);
    ctx.Cancel();
  });
  // Only the interrupt can end a wait this long.
  auto l = lock(ctx, path, {.wait = 600s, .retry = 600s});
  ASSERT_FALSE(l.has_value());
  EXPECT_TRUE(l.error().Is(errCancelled)) << l.error().Text();
  EXPECT_EQ(testing::Entries(dir.path()), std::set<std::string>{"credentials.json.lock"});
}

TEST(Lock, HolderKeepsItsFileFresh) {
  TempDir dir;
  const std::string path = dir / "credentials.json.lock";
  auto l = lock(Context::Background(), path, {.heartbeat = 5ms});
  ASSERT_TRUE(l.has_value());
  Backdate(path, 3600s);
  const time_t old = MTime(path);
  for (int i = 0; i < 2000 && MTime(path) == old; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GT(MTime(path), old + 3000);
  // Renewed, it is not taken over as stale.
  auto other = lock(Context::Background(), path, NoWait());
  EXPECT_FALSE(other.has_value());
}

TEST(Lock, ReleaseLeavesAnotherProcessesFile) {
  TempDir dir;
  const std::string path = dir / "credentials.json.lock";
  auto l = lock(Context::Background(), path, NoWait());
  ASSERT_TRUE(l.has_value());
  // Someone removed ours and took the lock meanwhile.
#ifndef _WIN32
  std::filesystem::remove(path);
#else
  // Where a file system deletes the old way, a deleted file keeps its name
  // while it is open: moved away instead.
  std::filesystem::rename(path, dir / "removed");
#endif
  WriteAll(path, "");
  l->Release();
#ifdef _WIN32
  std::filesystem::remove(dir / "removed");
#endif
  EXPECT_EQ(testing::Entries(dir.path()), std::set<std::string>{"credentials.json.lock"});
}

}  // namespace
}  // namespace vesk::store
