#include "os/os.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "os/browser.h"
#include "os/internal/browser.h"
#include "os/cpu.h"
#include "os/internal/cpu.h"
#ifdef _WIN32
#include "os/wide_win.h"
// After windows.h, which it needs.
#include <shellapi.h>
#endif
#ifdef __linux__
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
// The child's part of the tests below: this program started again on this
// one test, in a console of its own, so that the console event it sends
// reaches nobody else (a console event goes to every process attached).
// Exit codes: 0 cancelled, 1 not cancelled, 2 no console event could be sent.
TEST(InterruptWatch, ChildInItsOwnConsole) {
  wchar_t how[8] = {};
  if (GetEnvironmentVariableW(L"VESK_TEST_INTERRUPT", how, 8) == 0) GTEST_SKIP() << "started by the interrupt tests";
  Context ctx = Context::Background().WithCancel();
  InterruptWatch watch(ctx);
  if (how[1] == L'w' && !ctx.Sleep(1ms).has_value()) std::_Exit(1);
  if (!GenerateConsoleCtrlEvent(how[0] == L'c' ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0)) std::_Exit(2);
  // The event comes on a thread of its own, a moment later: without a wait
  // of the run's in progress, the default handling ends the process.
  if (how[1] != L'w') {
    std::this_thread::sleep_for(10s);
    std::_Exit(1);
  }
  Status st = ctx.Sleep(10s);
  std::_Exit(!st.has_value() && st.error().Is(errCancelled) ? 0 : 1);
}

// Runs the child above with how ("c" or "b" for Ctrl-C or Ctrl-Break, then
// "w" to wait once first) and gives its exit code.
DWORD runInterruptChild(const wchar_t* how) {
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  std::wstring line = QuoteWindowsArgument(self) + L" --gtest_filter=InterruptWatch.ChildInItsOwnConsole";
  SetEnvironmentVariableW(L"VESK_TEST_INTERRUPT", how);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"VESK_TEST_INTERRUPT", nullptr);
  if (!started) return 2;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Ctrl-C and Ctrl-Break (and closing the console, which cannot be sent)
// end the wait in progress.
TEST(InterruptWatch, AConsoleEventEndsTheWaitInProgress) {
  int sent = 0;
  // Wine sends Ctrl-C to a console's processes, not Ctrl-Break.
  for (const wchar_t* how : {L"cw", L"bw"}) {
    SCOPED_TRACE(how[0] == L'c' ? "Ctrl-C" : "Ctrl-Break");
    const DWORD code = runInterruptChild(how);
    if (code == 2) continue;
    sent++;
    EXPECT_EQ(code, 0u);
  }
  if (sent == 0) GTEST_SKIP() << "no console events here";
}

TEST(InterruptWatch, BeforeAnyWaitAConsoleEventEndsTheProcess) {
  const DWORD code = runInterruptChild(L"c-");
  if (code == 2) GTEST_SKIP() << "no console events here";
  // Ended before the child's sleep, as without a handler: by Windows with
  // STATUS_CONTROL_C_EXIT, by wine with 0.
  EXPECT_TRUE(code == DWORD(STATUS_CONTROL_C_EXIT) || code == 0) << code;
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

// The address may come from the platform: an opener also starts local
// programs, and paths of other schemes.
TEST(OpenBrowser, OnlyWebAddressesAreOpened) {
  auto getenv = [](std::string_view name) { return name == "VESK_BROWSER" ? "vesk-no-such-browser" : ""; };
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "\\\\server\\share\\x.exe",
                               "C:\\Windows\\System32\\calc.exe", "ms-settings:", "httpx://h/", "https:no-slashes"}) {
    SCOPED_TRACE(url);
    Status st = OpenBrowser(url, getenv);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "not opening " + Quote(url) + ": only http and https addresses are opened");
  }
  for (std::string_view url : {"https://vesk.example/oauth/authorize?a=1&b=2", "HTTP://127.0.0.1:8080/"}) {
    SCOPED_TRACE(url);
    Status st = OpenBrowser(url, getenv);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text().rfind("starting vesk-no-such-browser: ", 0), 0u) << st.error().Text();
  }
}

#ifdef _WIN32
// A program of the opener's name in vesk's directory or the working
// directory is never started in its place, and cmd never reads the
// address of a batch file named as the browser.
TEST(OpenBrowser, TheOpenerIsTheSystemsOwnAndABatchFileIsRefused) {
  const std::string opener = internal::SystemProgram("rundll32");
  EXPECT_TRUE(IsAbsolutePath(Widen(opener))) << opener;
  EXPECT_TRUE(EndsWithFold(Widen(opener), L"\\system32\\rundll32.exe")) << opener;
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  const std::string batch = Narrow(std::wstring_view(temp, n)) + "vesk-browser-test.cmd";
  { std::FILE* f = std::fopen(batch.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("@echo off\r\n", f); std::fclose(f); }
  Status st = OpenBrowser("https://h/cb?a=1&calc", [&](std::string_view name) {
    return name == "VESK_BROWSER" ? "\"" + batch + "\"" : std::string();
  });
  std::remove(batch.c_str());
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("is a batch file"), std::string::npos) << st.error().Text();
}
#endif

TEST(IdleCores, TheOthersShareIsRoundedAndLeavesOneAtLeast) {
  struct Case {
    size_t cores;
    internal::Busy share;
    size_t want;
  };
  for (const Case& c : {Case{8, {0, 0}, 8},      // nothing known: all of them
                        Case{8, {0, 16}, 8},     // nothing else runs
                        Case{8, {4, 16}, 6},     // a quarter of the machine is busy
                        Case{4, {1, 16}, 4},     // a quarter core rounds to none
                        Case{4, {2, 16}, 3},     // half a core rounds up
                        Case{4, {16, 16}, 1},    // all busy: still one
                        Case{4, {40, 16}, 1},    // more runnable than cores
                        Case{1, {0, 16}, 1}}) {  // held to one core
    SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.share.busy << " of " << c.share.total);
    EXPECT_EQ(internal::IdleCoresOf(c.cores, c.share), c.want);
  }
}

#ifdef __linux__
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
