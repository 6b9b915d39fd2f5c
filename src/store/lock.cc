#include "store/lock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "os/files.h"

namespace vesk::store {

struct Lock::Held {
  os::LockFile file;
  // Renews the lock file's modification time until stopped; stopped and
  // joined before the file goes. A flag under a mutex, not a stop_token:
  // on Windows, libstdc++ 12 waits for a stop callback that is still
  // running with a semaphore that can miss its wake-up, and a release
  // would then wait for ever.
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::thread heartbeat;

  explicit Held(os::LockFile f) : file(std::move(f)) {}
  ~Held() {
    if (heartbeat.joinable()) {
      {
        std::lock_guard guard(mu);
        stopping = true;
      }
      cv.notify_all();
      heartbeat.join();
    }
  }
};

Lock::Lock(Lock&&) noexcept = default;
Lock& Lock::operator=(Lock&&) noexcept = default;
Lock::~Lock() = default;
void Lock::Release() { held_.reset(); }

Result<Lock> lock(const vesk::Context& ctx, const std::string& path, const LockSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.wait;
  for (;;) {
    VESK_ASSIGN_OR_RETURN(std::optional<os::LockFile> file, os::LockFile::TryCreate(path));
    if (file) {
      auto held = std::make_unique<Lock::Held>(std::move(*file));
      held->heartbeat = std::thread([h = held.get(), every = settings.heartbeat] {
        std::unique_lock guard(h->mu);
        while (!h->cv.wait_for(guard, every, [h] { return h->stopping; })) {
          (void)h->file.Touch();  // a failed renewal only risks an early takeover
        }
      });
      Lock l;
      l.held_ = std::move(held);
      return l;
    }
    if (os::RemoveStaleLock(path, settings.stale)) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      return Error::New(Format("another vesk command holds {}; remove it if none is running", path));
    }
    VESK_RETURN_IF_ERROR(ctx.Sleep(settings.retry));
  }
}

}  // namespace vesk::store
