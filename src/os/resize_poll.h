// Window-size changes found by asking for the size at a fixed interval,
// for consoles that send no notice of their own when the window changes.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "os/terminal.h"

namespace vesk::os {

using SizeSource = std::function<std::optional<std::pair<int, int>>()>;

namespace internal {

// The queue and its poller, freed with the queue's last holder. The poller
// holds none: its thread is stopped and joined first.
struct resizePoll {
  Queue<Resize> queue{1};
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;  // under mu: the context ended
  std::jthread thread;

  ~resizePoll() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }

  void poll(std::stop_token stop, const Context& ctx, const SizeSource& size, std::chrono::milliseconds interval) {
    // Subscribed before the lock is first taken: a context that has
    // already ended runs the callback here, at once.
    auto onDone = ctx.OnDone([this] {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    auto last = size();
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait_for(lock, stop, interval, [&] { return done; });
      if (done || stop.stop_requested()) break;
      lock.unlock();
      auto now = size();
      lock.lock();
      // A size that cannot be read says nothing about a change.
      if (!now || now == last) continue;
      last = now;
      (void)queue.TryPush(Resize{});  // a full queue already says "changed"
    }
    lock.unlock();
    onDone.Reset();
    queue.Close();
  }
};

}  // namespace internal

// The size changes that size() shows when asked every interval, from now
// until ctx ends, when the queue closes. At most one event waits: changes
// that come while one is waiting are folded into it.
inline ResizeQueue PollResizes(const Context& ctx, SizeSource size, std::chrono::milliseconds interval) {
  auto p = std::make_shared<internal::resizePoll>();
  ResizeQueue q(p, &p->queue);
  internal::resizePoll* raw = p.get();
  raw->thread = std::jthread([raw, ctx, size = std::move(size), interval](std::stop_token stop) {
    raw->poll(std::move(stop), ctx, size, interval);
  });
  return q;
}

}  // namespace vesk::os
