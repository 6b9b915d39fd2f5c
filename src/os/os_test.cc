#include "os/os.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/errors.h"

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

}  // namespace
}  // namespace vesk::os
