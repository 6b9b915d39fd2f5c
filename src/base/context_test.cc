/*
 * Exercises cancellation, deadlines and callbacks of Context, and the bounded Queue whose receiver
 * waits through it. Where a wait has to be interrupted, a second thread cancels after 20ms while
 * the test thread blocks; the outcome is the same if the cancel lands first.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"
#include "base/queue.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndEndsWaits) {
  Context root = Context::Background();
  Context child = root.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    root.Cancel();
  });
  auto start = Context::Clock::now();
  Status st = grandchild.Sleep(1h);
  t.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(errCancelled));
  // Loose enough for a slow machine, yet far below the hour asked for, so only an early wake-up
  // passes.
  EXPECT_LT(Context::Clock::now() - start, 10s);
  EXPECT_TRUE(child.Done());
}

TEST(Context, DeadlineEndsWithItsOwnError) {
  Context ctx = Context::Background().WithTimeout(30ms);
  Status st = ctx.Sleep(1h);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(errDeadlineExceeded));
  // A child cannot extend its parent's deadline.
  EXPECT_TRUE(ctx.WithTimeout(1h).Done());
  // A deadline already past ends the context inside WithDeadline itself, without the timer thread.
  Context early = Context::Background().WithTimeout(-1s);
  EXPECT_TRUE(early.Done());
}

TEST(Context, OnDoneRunsOnceAndNotAfterReset) {
  Context ctx = Context::Background().WithCancel();
  int calls = 0, dropped = 0;
  auto sub = ctx.OnDone([&] { calls++; });
  {
    // The guard dies at the closing brace, which erases the callback before Cancel could run it.
    auto gone = ctx.OnDone([&] { dropped++; });
  }
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  auto late = ctx.OnDone([&] { calls++; });  // already done: runs at once
  EXPECT_EQ(calls, 2);
}

TEST(Queue, OffersNeverBlockAndPopObservesTheContext) {
  Queue<int> q(1);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_FALSE(q.TryPush(2));
  Context ctx = Context::Background().WithCancel();
  // The queued item satisfies the condition at once, so this Pop returns without sleeping and
  // leaves the queue empty.
  EXPECT_EQ(*q.Pop(ctx), 1);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto r = q.Pop(ctx);
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));
  // Already cancelled before the wait begins.
  EXPECT_FALSE(q.Pop(ctx).has_value());
}

}  // namespace
}  // namespace vesk
