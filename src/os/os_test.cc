#include "os/os.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/errors.h"

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

TEST(Run, CapturesOutputExitCodeAndDirectory) {
  Context ctx = Context::Background();
  auto r = os::Run(ctx, {"sh", "-c", "pwd; echo oops >&2; exit 3"}, "/tmp");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->out, "/tmp\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
  auto missing = os::Run(ctx, {"vesk-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "starting vesk-no-such-program: No such file or directory");
}

TEST(Run, EndsTheChildWhenCancelled) {
  Context ctx = Context::Background().WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto r = os::Run(ctx, {"sleep", "30"});
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));
}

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
