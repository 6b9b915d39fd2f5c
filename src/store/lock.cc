#include "store/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/format.h"
#include "store/files.h"

namespace vesk::store {

struct Lock::Held {
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::jthread heartbeat;

  ~Held() {
    if (heartbeat.joinable()) {
      heartbeat.request_stop();
      heartbeat.join();
    }
    // Only our own file: if a waiter wrongly took the lock over, deleting
    // its file would let a third process in beside it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
    ::close(fd);  // drops the flock after the name is gone
  }
};

Lock::Lock(Lock&&) noexcept = default;
Lock& Lock::operator=(Lock&&) noexcept = default;
Lock::~Lock() = default;
void Lock::Release() { held_.reset(); }

namespace {

using SysClock = std::chrono::system_clock;

SysClock::time_point mtimeOf(const struct stat& st) {
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool olderThan(const struct stat& st, std::chrono::milliseconds age) { return SysClock::now() - mtimeOf(st) > age; }

// Removes the lock file at path when it is stale: untouched for longer than
// the stale age and, where it can be checked, not held by a live process
// (the holder keeps an flock on it, which the system drops when it dies).
// Returns whether it was removed.
bool removeIfStale(const std::string& path, std::chrono::milliseconds staleAge) {
  // A lock file is never a link: one at the path (dangling, say, where no
  // file can be created) holds nothing and counts as left behind.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return ::unlink(path.c_str()) == 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Unreadable (another user's file, say): judge by its age alone.
    struct stat st {};
    if (errno == ENOENT || ::stat(path.c_str(), &st) != 0 || !olderThan(st, staleAge)) return false;
    return ::unlink(path.c_str()) == 0;
  }
  bool removed = false;
  struct stat mine {};
  // A file system without flock cannot tell a live holder: age alone decides.
  if (::fstat(fd, &mine) == 0 && olderThan(mine, staleAge) &&
      (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)) {
    // Holding its flock, no other waiter can judge this file, so the name
    // still pointing at it means we remove this file and no newer one.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}

void renew(std::stop_token stop, int fd, std::chrono::milliseconds every) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock guard(mu);
  while (!cv.wait_for(guard, stop, every, [&] { return stop.stop_requested(); })) {
    (void)::futimens(fd, nullptr);  // a failed renewal only risks an early takeover
  }
}

}  // namespace

Result<Lock> lock(const vesk::Context& ctx, const std::string& path, const LockSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.wait;
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      auto held = std::make_unique<Lock::Held>();
      held->path = path;
      held->fd = fd;
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        held->dev = st.st_dev;
        held->ino = st.st_ino;
      }
      // Marks the holder as alive for as long as this process lives.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      held->heartbeat = std::jthread(renew, fd, settings.heartbeat);
      Lock l;
      l.held_ = std::move(held);
      return l;
    }
    if (errno != EEXIST) return pathError("open", path, errno);
    if (removeIfStale(path, settings.stale)) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      return Error::New(Format("another vesk command holds {}; remove it if none is running", path));
    }
    VESK_RETURN_IF_ERROR(ctx.Sleep(settings.retry));
  }
}

}  // namespace vesk::store
