#include "os/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, KeepsArgumentsOutputStreamsAndDirectoryApart) {
  Context ctx = Context::Background();
  // The argument with a space and a quote reaches the program as one word:
  // nothing goes through a shell.
  auto r = RunProcess(ctx, {"sh", "-c", "pwd; printf '%s|' \"$@\"; echo oops >&2; read x || echo no-input; exit 3", "sh",
                            "a b", "it's"},
                      "/tmp");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->out, "/tmp\na b|it's|no-input\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
}

TEST(RunProcess, TellsAMissingProgramFromOneThatFails) {
  Context ctx = Context::Background();
  auto missing = RunProcess(ctx, {"vesk-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(errProgramNotFound));
  EXPECT_EQ(missing.error().Text(), "starting vesk-no-such-program: executable file not found in $PATH");

  auto failed = RunProcess(ctx, {"false"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exitCode, 1);

  auto noDir = RunProcess(ctx, {"true"}, "/vesk/no/such/dir");
  ASSERT_FALSE(noDir.has_value());
  EXPECT_FALSE(noDir.error().Is(errProgramNotFound));
}

TEST(RunProcess, ReadsLargeOutputOnBothStreamsWithoutBlocking) {
  Context ctx = Context::Background();
  // Far more than a pipe holds, on both streams at once.
  auto r = RunProcess(ctx, {"sh", "-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->out.size(), 2000000u);
  EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(RunProcess, EndsTheChildWhenCancelled) {
  Context ctx = Context::Background().WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto r = RunProcess(ctx, {"sleep", "600"});
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));
}

}  // namespace
}  // namespace vesk::os
