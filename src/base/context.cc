#include "base/context.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "base/errors.h"

namespace vesk {

class Context::State : public std::enable_shared_from_this<State> {
 public:
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  uint64_t nextID = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The callback being run by finish, so that unregistering it waits until
  // it has returned: callbacks point at their owners' stack.
  uint64_t running = 0;
  std::thread::id runner;
  Subscription parentLink;  // keeps the child registered with its parent

  void finish(const Error& why) {
    std::unique_lock lock(mu);
    if (done) return;
    done = true;
    err = why;
    runner = std::this_thread::get_id();
    cv.notify_all();
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      uint64_t id = it->first;
      std::function<void()> fn = std::move(it->second);
      callbacks.erase(it);
      running = id;
      lock.unlock();
      fn();
      lock.lock();
      running = 0;
      cv.notify_all();
    }
  }
};

namespace {

// One thread serves every deadline of the process; it starts with the first
// deadline, so runs that set none never create it.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* t = new DeadlineTimer();  // lives until exit, never joined
    return *t;
  }
  void Add(Context::Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(when, std::move(s));
      if (!started_) {
        started_ = true;
        std::thread([this] { loop(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Context::Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto state = first->second.lock();
      queue_.erase(first);
      if (state) {
        lock.unlock();
        state->finish(errDeadlineExceeded);
        lock.lock();
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> queue_;
};

std::atomic<void (*)()> waitHook{nullptr};

// Runs the hook once, the first time anything waits.
void beforeWait() {
  if (auto hook = waitHook.load(std::memory_order_acquire)) {
    if (waitHook.compare_exchange_strong(hook, nullptr)) hook();
  }
}

}  // namespace

void Context::SetWaitHook(void (*hook)()) { waitHook.store(hook, std::memory_order_release); }

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
  }
  std::weak_ptr<State> weak = child;
  // Linking a child is no wait: it must not start the interrupt watcher.
  child->parentLink = subscribe([weak, parent = state_] {
    if (auto c = weak.lock()) {
      Error why = parent->err.value_or(errCancelled);
      c->finish(why);
    }
  });
  return Context(child);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = WithCancel();
  {
    std::lock_guard lock(c.state_->mu);
    if (c.state_->deadline && *c.state_->deadline <= deadline) return c;
    c.state_->deadline = deadline;
  }
  if (Clock::now() >= deadline) {
    c.state_->finish(errDeadlineExceeded);
  } else {
    DeadlineTimer::Get().Add(deadline, c.state_);
  }
  return c;
}

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

void Context::Cancel() const { state_->finish(errCancelled); }

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->err.value_or(errCancelled);
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

Context::Subscription::Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
Context::Subscription& Context::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}
Context::Subscription::~Subscription() { Reset(); }
void Context::Subscription::Reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::unique_lock lock(s->mu);
    s->callbacks.erase(id_);
    if (s->runner != std::this_thread::get_id()) {
      s->cv.wait(lock, [&] { return s->running != id_; });
    }
  }
  id_ = 0;
  state_.reset();
}

Context::Subscription Context::OnDone(std::function<void()> fn) const {
  beforeWait();
  return subscribe(std::move(fn));
}

Context::Subscription Context::subscribe(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      sub.state_ = state_;
      sub.id_ = state_->nextID++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

Status Context::Sleep(Clock::duration d) const {
  beforeWait();
  auto until = Clock::now() + d;
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, until, [&] { return state_->done; });
  if (state_->done) return state_->err.value_or(errCancelled);
  return Ok();
}

Status Context::Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     const std::function<bool()>& pred) const {
  std::mutex* mu = lock.mutex();
  auto self = std::this_thread::get_id();
  for (;;) {
    // Wake the waiter when the context ends; taking the waiter's mutex
    // before notifying closes the gap between its check and its sleep. A
    // callback on the waiter's own thread can only be the inline call of an
    // already ended context, made while the waiter holds the mutex: skip
    // it, the loop below sees Done().
    auto sub = OnDone([mu, &cv, self] {
      if (std::this_thread::get_id() == self) return;
      { std::lock_guard g(*mu); }
      cv.notify_all();
    });
    bool ended = false;
    while (!pred()) {
      if (Done()) {
        ended = true;
        break;
      }
      cv.wait(lock);
    }
    // The subscription is dropped with the mutex released, since its
    // callback may be blocked on it; then the condition is checked again.
    lock.unlock();
    sub.Reset();
    lock.lock();
    if (pred()) return Ok();
    if (ended || Done()) return Err();
  }
}

}  // namespace vesk
