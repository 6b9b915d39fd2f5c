// A bounded hand-over queue between threads: offers never block (a full
// queue refuses them), and a receiver waits under a Context.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/context.h"

namespace vesk {

template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed; the value is then dropped.
  bool TryPush(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }
  // The next value; the context's error when it ends first; errClosed-like
  // failure (Error "queue closed") when closed and empty.
  Result<T> Pop(const Context& ctx) {
    std::unique_lock lock(mu_);
    auto st = ctx.Wait(lock, cv_, [&] { return !items_.empty() || closed_; });
    if (!st) return st.error();
    if (items_.empty()) return Error::New("queue closed");
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vesk
