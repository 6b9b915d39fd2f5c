// The lock file that serialises read-modify-writes of a shared file between
// processes. Internal to store; exposed for its tests.
#pragma once
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "store/store.h"

namespace vesk::store {

// Holds the lock until Release or destruction. While held, a background
// thread renews the lock file's modification time, so a slow holder is never
// mistaken for one that died.
class Lock {
 public:
  Lock() = default;
  Lock(Lock&&) noexcept;
  Lock& operator=(Lock&&) noexcept;
  ~Lock();
  void Release();

 private:
  friend Result<Lock> lock(const vesk::Context& ctx, const std::string& path, const LockSettings& settings);
  struct Held;
  std::unique_ptr<Held> held_;
};

// Creates path exclusively (0600), waiting while another process holds it.
// A lock file untouched for longer than settings.stale, whose holder is gone,
// is removed and taken at once.
Result<Lock> lock(const vesk::Context& ctx, const std::string& path, const LockSettings& settings);

}  // namespace vesk::store
