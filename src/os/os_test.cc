#include "os/os.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <thread>

#include "base/errors.h"
#include "os/cpu.h"

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

// A closed terminal (SIGHUP) ends the run as Ctrl-C and SIGTERM do: what
// must be undone is undone on the way out.
TEST(InterruptWatch, AnInterruptEndsTheWaitInProgress) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Context ctx = Context::Background().WithCancel();
    InterruptWatch watch(ctx);
    // Until the first wait starts the watcher an interrupt ends the process,
    // this test's with it: wait once before the interrupt can come.
    ASSERT_TRUE(ctx.Sleep(1ms).has_value());
    std::thread t([sig] {
      std::this_thread::sleep_for(50ms);
      raise(sig);
    });
    Status st = ctx.Sleep(10s);
    t.join();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(errCancelled));
  }
}

TEST(InterruptWatch, BeforeAnyWaitAnInterruptEndsTheProcess) {
  EXPECT_EXIT(
      {
        InterruptWatch watch(Context::Background().WithCancel());
        raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// A run held to one core has no other to share out to, however idle the
// rest of the machine is.
TEST(IdleCores, CountsOnlyTheCoresTheRunMayUse) {
  EXPECT_GE(IdleCores(), 1u);
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(IdleCores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
}  // namespace vesk::os
