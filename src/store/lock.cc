#include "store/lock.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/format.h"
#include "os/files.h"

namespace vesk::store {

struct Lock::Held {
  os::LockFile file;
  // Renews the lock file's modification time until stopped; stopped and
  // joined before the file goes.
  std::jthread heartbeat;

  explicit Held(os::LockFile f) : file(std::move(f)) {}
  ~Held() {
    if (heartbeat.joinable()) {
      heartbeat.request_stop();
      heartbeat.join();
    }
  }
};

Lock::Lock(Lock&&) noexcept = default;
Lock& Lock::operator=(Lock&&) noexcept = default;
Lock::~Lock() = default;
void Lock::Release() { held_.reset(); }

namespace {

void renew(std::stop_token stop, const os::LockFile* file, std::chrono::milliseconds every) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock guard(mu);
  while (!cv.wait_for(guard, stop, every, [&] { return stop.stop_requested(); })) {
    (void)file->Touch();  // a failed renewal only risks an early takeover
  }
}

}  // namespace

Result<Lock> lock(const vesk::Context& ctx, const std::string& path, const LockSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.wait;
  for (;;) {
    VESK_ASSIGN_OR_RETURN(std::optional<os::LockFile> file, os::LockFile::TryCreate(path));
    if (file) {
      auto held = std::make_unique<Lock::Held>(std::move(*file));
      held->heartbeat = std::jthread(renew, &held->file, settings.heartbeat);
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
