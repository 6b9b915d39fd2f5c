#include "os/os.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <thread>

#include "base/errors.h"
#include "os/cpu.h"
#ifdef _WIN32
#include "os/wide_win.h"
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <sched.h>
#endif

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32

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
#else
// A console event reaches every process attached to the console, the test
// runner's included, so it cannot be sent from here; the interrupt of a
// real console is among what a run on Windows confirms by hand.
TEST(InterruptWatch, ConstructsAndRestores) {
  Context ctx = Context::Background().WithCancel();
  {
    InterruptWatch watch(ctx);
    ASSERT_TRUE(ctx.Sleep(1ms).has_value());
  }
  InterruptWatch again(ctx);
  EXPECT_FALSE(ctx.Done());
}

TEST(Environment, ValuesAreUtf8WhateverTheCodePage) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_\u00c9", L"C:\\Users\\J\u00e9 Doe\\AppData"));
  EXPECT_EQ(Getenv("VESK_TEST_\u00c9"), "C:\\Users\\J\u00e9 Doe\\AppData");
  EXPECT_EQ(Getenv("vesk_test_\u00e9"), "C:\\Users\\J\u00e9 Doe\\AppData") << "names ignore case on Windows";
  const std::wstring longValue(5000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_LONG", longValue.c_str()));
  EXPECT_EQ(Getenv("VESK_TEST_LONG"), std::string(5000, 'x'));
  SetEnvironmentVariableW(L"VESK_TEST_\u00c9", nullptr);
  SetEnvironmentVariableW(L"VESK_TEST_LONG", nullptr);
  EXPECT_EQ(Getenv("VESK_TEST_\u00c9"), "");
  EXPECT_FALSE(Hostname().empty());
}

TEST(Start, AMissingProgramIsReported) {
  Status st = Start({"vesk-no-such-program", "url.dll,FileProtocolHandler", "https://example.com/"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "starting vesk-no-such-program: No such file or directory");
}

TEST(Start, ArgumentsAreQuotedByTheWindowsRules) {
  struct Case {
    std::wstring arg, quoted;
  };
  for (const Case& c : {Case{L"plain", L"plain"}, Case{L"", L"\"\""}, Case{L"two words", L"\"two words\""},
                        Case{L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
                        Case{L"a\\b", L"a\\b"}, Case{L"say \"hi\"", L"\"say \\\"hi\\\"\""},
                        Case{L"back\\\"quote", L"\"back\\\\\\\"quote\""},
                        Case{L"https://h/cb?a=1&b=2", L"https://h/cb?a=1&b=2"}}) {
    EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted);
    // Read back as the C runtime of the started program reads it.
    int argc = 0;
    std::wstring line = L"prog " + c.quoted;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::wstring(argv[1]), c.arg);
    LocalFree(argv);
  }
  EXPECT_EQ(WindowsCommandLine({"rundll32", "url.dll,FileProtocolHandler", "https://h/x y"}),
            L"rundll32 url.dll,FileProtocolHandler \"https://h/x y\"");
}
#endif

#ifndef _WIN32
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
#endif

}  // namespace
}  // namespace vesk::os
