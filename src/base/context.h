// Cancellation for the whole program: one Context per run, cancelled by the
// first interrupt, with deadlines and derived contexts. Everything that waits
// (requests, retry back-off, lock waits, sign-in, prompts, terminal) observes
// it, so an interrupt ends the run promptly from anywhere. Every thread of a
// run, its owner and how it ends, and every process-wide global are listed
// in docs/architecture.md; a new one goes there too.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace vesk {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  class State;

  // A context that only ends through Cancel().
  static Context Background();

  // A child that ends with this context, or by its own Cancel().
  Context WithCancel() const;
  // A child that also ends at the deadline, with errDeadlineExceeded.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  // Ends this context and its descendants with errCancelled. Idempotent.
  void Cancel() const;
  bool Done() const;
  // errCancelled or errDeadlineExceeded once Done(); undefined before.
  Error Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // A registered callback; unregistered when this guard is destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();
    void Reset();

   private:
    friend class Context;
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };
  // Calls fn once when the context ends, from the thread that ends it (or
  // at once, on this thread, if it has already ended). fn must not block.
  [[nodiscard]] Subscription OnDone(std::function<void()> fn) const;

  // Called once per process, before the first wait or subscription, so a
  // watcher that ends contexts (the interrupt) can start only when a run
  // first has something to interrupt.
  static void SetWaitHook(void (*hook)());

  // Sleeps for d, or less when the context ends first (then its Err()).
  Status Sleep(Clock::duration d) const;
  // Waits on cv under lock until pred() holds (Ok) or the context ends (Err()).
  Status Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
              const std::function<bool()>& pred) const;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  Subscription subscribe(std::function<void()> fn) const;
  std::shared_ptr<State> state_;
};

}  // namespace vesk
