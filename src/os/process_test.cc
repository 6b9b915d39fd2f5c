#include "os/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace vesk::os {
namespace {

using namespace std::chrono_literals;

// --- per-system fixtures: programs that do what a test needs ---

#ifndef _WIN32

// Its directory, its arguments (each followed by "|"), whether standard
// input has anything (no-input), "oops" on standard error; exits with 3.
std::vector<std::string> argsProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", "pwd; printf '%s|' \"$@\"; echo oops >&2; read x || echo no-input; exit 3",
                                   "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
std::vector<std::string> exitProgram(int code) { return {"sh", "-c", "exit " + std::to_string(code)}; }
// Far more than a pipe holds, on both streams, the second one first.
std::vector<std::string> largeProgram() {
  return {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o"};
}
std::vector<std::string> sleepProgram() { return {"sleep", "600"}; }
constexpr std::string_view kMissingPath = "/vesk/no/such/program";
constexpr std::string_view kMissingDir = "/vesk/no/such/dir";

std::filesystem::path tempBase() { return std::filesystem::canonical(std::filesystem::temp_directory_path()); }
std::string utf8Of(const std::filesystem::path& p) { return p.string(); }
int processID() { return int(::getpid()); }

#else  // _WIN32

// The test program is its own child: started with this first argument, it
// does what the next one says before any test runs, and ends.
constexpr std::wstring_view kHelper = L"--vesk-process-helper";

std::string narrow(std::wstring_view w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
std::wstring widen(std::string_view s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

void put(DWORD stream, std::string_view s) {
  HANDLE h = ::GetStdHandle(stream);
  while (!s.empty()) {
    DWORD n = 0;
    if (::WriteFile(h, s.data(), DWORD(s.size()), &n, nullptr) == 0) return;
    s.remove_prefix(n);
  }
}

int helperMain(const std::vector<std::wstring>& args) {
  const std::wstring& what = args.at(0);
  if (what == L"args") {
    // Its directory, its arguments as it received them, standard input.
    wchar_t dir[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, dir);
    std::string out = narrow(std::wstring_view(dir, n)) + "\n";
    for (size_t i = 1; i < args.size(); i++) out += narrow(args[i]) + "|";
    char b;
    DWORD got = 0;
    if (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &b, 1, &got, nullptr) == 0 || got == 0) out += "no-input\n";
    put(STD_OUTPUT_HANDLE, out);
    put(STD_ERROR_HANDLE, "oops\n");
    return 3;
  }
  if (what == L"exit") return std::stoi(args.at(1));
  if (what == L"large") {
    // Far more than a pipe holds, on both streams, the second one first.
    put(STD_ERROR_HANDLE, std::string(3000000, 'e'));
    put(STD_OUTPUT_HANDLE, std::string(2000000, 'o'));
    return 0;
  }
  if (what == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  if (what == L"parent" || what == L"leave") {
    // Starts a child of its own that sleeps, writes that child's id to
    // the file named, and sleeps too ("parent") or ends ("leave").
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + std::wstring(kHelper) + L" sleep";
    // Without the output pipes, so that a child left running does not
    // keep them open.
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi) == 0) {
      return 20;
    }
    std::ofstream(std::filesystem::path(args.at(1))) << pi.dwProcessId;
    if (what == L"leave") return 0;
    ::Sleep(INFINITE);
  }
  return 10;
}

const bool helperAsked = [] {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv != nullptr && argc >= 3 && argv[1] == kHelper) {
    std::vector<std::wstring> args(argv + 2, argv + argc);
    ::ExitProcess(UINT(helperMain(args)));
  }
  return false;
}();

std::string selfPath() {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return narrow(std::wstring_view(self, n));
}

std::vector<std::string> helper(std::vector<std::string> args) {
  args.insert(args.begin(), {selfPath(), narrow(kHelper)});
  return args;
}

// PATH set for one test, and put back after it.
struct pathSet {
  std::wstring saved;
  explicit pathSet(const std::wstring& value) {
    wchar_t buf[32767];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", buf, 32767);
    saved.assign(buf, n);
    ::SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~pathSet() { ::SetEnvironmentVariableW(L"PATH", saved.c_str()); }
};

std::vector<std::string> argsProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = helper({"args"});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
std::vector<std::string> exitProgram(int code) { return helper({"exit", std::to_string(code)}); }
std::vector<std::string> largeProgram() { return helper({"large"}); }
std::vector<std::string> sleepProgram() { return helper({"sleep"}); }
constexpr std::string_view kMissingPath = "C:\\vesk\\no\\such\\program.exe";
constexpr std::string_view kMissingDir = "C:\\vesk\\no\\such\\dir";

std::filesystem::path tempBase() { return std::filesystem::temp_directory_path(); }
std::string utf8Of(const std::filesystem::path& p) { return narrow(p.wstring()); }
int processID() { return int(::GetCurrentProcessId()); }

#endif  // _WIN32

// A directory of the test's own, removed after it.
struct scratchDir {
  std::filesystem::path path;
  explicit scratchDir(std::filesystem::path name) {
    path = tempBase() / name.concat(std::to_string(processID()));
    std::filesystem::create_directories(path);
  }
  ~scratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string utf8() const { return utf8Of(path); }
};

// --- the contract, on every system ---

TEST(RunProcess, KeepsArgumentsOutputStreamsAndDirectoryApart) {
  // A directory with a space and letters beyond ASCII in its name.
  scratchDir dir(std::filesystem::path(u8"vesk t\u00e9st "));
  Context ctx = Context::Background();
  // Every argument reaches the program as one word, however it is made:
  // nothing goes through a shell, and on Windows the quoting is the one
  // the program's runtime reads back.
  std::vector<std::string> args = {"a b", "it's", "", "say \"hi\"", "back\\slash", "end\\", "end\\\\", "\\\"",
                                   "tab\there", "\xC3\xBCn\xC3\xAF\xF0\x9F\x98\x80", "*?"};
  auto r = RunProcess(ctx, argsProgram(args), dir.utf8());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  std::string want = dir.utf8() + "\n";
  for (const auto& a : args) want += a + "|";
  EXPECT_EQ(r->out, want + "no-input\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
}

TEST(RunProcess, TellsAMissingProgramFromOneThatFails) {
  Context ctx = Context::Background();
  auto missing = RunProcess(ctx, {"vesk-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(errProgramNotFound));
  EXPECT_EQ(missing.error().Text(), "starting vesk-no-such-program: executable file not found in $PATH");

  auto missingPath = RunProcess(ctx, {std::string(kMissingPath)});
  ASSERT_FALSE(missingPath.has_value());
  EXPECT_TRUE(missingPath.error().Is(errProgramNotFound));

  auto failed = RunProcess(ctx, exitProgram(1));
  ASSERT_TRUE(failed.has_value()) << failed.error().Text();
  EXPECT_EQ(failed->exitCode, 1);

  const std::vector<std::string> program = exitProgram(0);
  auto noDir = RunProcess(ctx, program, kMissingDir);
  ASSERT_FALSE(noDir.has_value());
  EXPECT_FALSE(noDir.error().Is(errProgramNotFound));
  EXPECT_EQ(noDir.error().Text(),
            "starting " + program[0] + " in " + std::string(kMissingDir) + ": No such file or directory");

  for (const std::vector<std::string>& none : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    auto r = RunProcess(ctx, none);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "no program to run");
  }
}

TEST(RunProcess, ReadsLargeOutputOnBothStreamsWithoutBlocking) {
  Context ctx = Context::Background();
  auto r = RunProcess(ctx, largeProgram());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->out, std::string(2000000, 'o'));
  EXPECT_EQ(r->err, std::string(3000000, 'e'));
}

TEST(RunProcess, EndsTheChildWhenCancelled) {
  Context ctx = Context::Background().WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto r = RunProcess(ctx, sleepProgram());
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));

  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  auto never = RunProcess(ended, exitProgram(0));
  ASSERT_FALSE(never.has_value());
  EXPECT_TRUE(never.error().Is(errCancelled));
}

// --- what POSIX has of its own: the program's process group ---

#ifndef _WIN32

bool goneOrZombie(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// A program that does not exec what it starts (a wrapper script around
// git, say) is ended with what it started.
TEST(RunProcess, EndsTheChildAndItsChildrenWhenCancelled) {
  scratchDir dir("vesk-cancel-");
  const std::string idFile = dir.utf8() + "/child.txt";
  Context ctx = Context::Background().WithCancel();
  std::thread t([&] {
    while (!std::filesystem::exists(idFile) || std::filesystem::file_size(idFile) == 0) std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  auto r = RunProcess(ctx, {"sh", "-c", "sleep 600 & echo $! > \"$0\"; wait", idFile});
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));
  pid_t id = 0;
  std::ifstream(idFile) >> id;
  ASSERT_GT(id, 0);
  // Ends, or the test never does.
  while (!goneOrZombie(id)) std::this_thread::sleep_for(10ms);
}

// What a program leaves behind may hold its output open for ever: once
// the program itself is gone, what it wrote is read and nothing waited for.
TEST(RunProcess, StopsReadingOnceTheProgramIsGone) {
  auto r = RunProcess(Context::Background(), {"sh", "-c", "sleep 600 & echo $!; echo done >&2"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->err, "done\n");
  pid_t left = std::atoi(r->out.c_str());
  ASSERT_GT(left, 0);
  EXPECT_FALSE(goneOrZombie(left)) << "it was waited for";
  ::kill(left, SIGKILL);
}

TEST(RunProcess, AProgramThatPrintsForEverIsStopped) {
  auto r = RunProcess(Context::Background(), {"sh", "-c", "exec yes"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "sh printed more than 64 MiB; it was stopped");
}

#endif  // !_WIN32

// --- what Windows has of its own: PATHEXT, batch files, jobs ---

#ifdef _WIN32

TEST(RunProcess, FindsABareNameOnPathWithTheEndingsOfPathext) {
  std::filesystem::path self(widen(selfPath()));
  std::wstring stem = self.stem().wstring();
  scratchDir empty(L"vesk-empty-");
  // Quoted and relative entries, and an empty one, before the right one.
  pathSet path(L"\"" + empty.path.wstring() + L"\";;relative\\dir;" + self.parent_path().wstring());
  Context ctx = Context::Background();
  auto r = RunProcess(ctx, {narrow(stem), narrow(kHelper), "exit", "7"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exitCode, 7);
}

TEST(RunProcess, NeverRunsAProgramFromTheWorkingDirectoryByItsBareName) {
  // A program planted where the run happens, but not on PATH.
  std::filesystem::path self(widen(selfPath()));
  scratchDir dir(L"vesk-planted-");
  std::filesystem::copy_file(self, dir.path / L"planted.exe");
  scratchDir empty(L"vesk-empty-");
  pathSet path(empty.path.wstring());
  std::error_code ec;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path, ec);
  auto r = RunProcess(Context::Background(), {"planted", narrow(kHelper), "exit", "0"});
  std::filesystem::current_path(cwd, ec);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errProgramNotFound));
}

TEST(RunProcess, RunsABatchFileOnlyWithArgumentsCmdCannotMisread) {
  scratchDir dir(L"vesk-batch-");
  std::ofstream(dir.path / L"vesk-test-batch.cmd") << "@echo [%1] [%2]\r\n";
  pathSet path(dir.path.wstring());
  Context ctx = Context::Background();
  auto r = RunProcess(ctx, {"vesk-test-batch", "a b", "c&d"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->out, "[\"a b\"] [\"c&d\"]\r\n");
  EXPECT_EQ(r->exitCode, 0);
  for (std::string arg : {"%PATH%", "say \"hi\"", "two\nlines"}) {
    SCOPED_TRACE(arg);
    auto refused = RunProcess(ctx, {"vesk-test-batch", arg});
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().Is(errProgramNotFound));
  }
}

TEST(RunProcess, EndsTheChildAndItsChildrenWhenCancelled) {
  scratchDir dir(L"vesk-cancel-");
  std::filesystem::path idFile = dir.path / L"child.txt";
  Context ctx = Context::Background().WithCancel();
  std::thread t([&] {
    // Cancelled once the grandchild runs, so that there is one to end.
    while (!std::filesystem::exists(idFile) || std::filesystem::file_size(idFile) == 0) std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  auto r = RunProcess(ctx, helper({"parent", narrow(idFile.wstring())}));
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCancelled));
  DWORD id = 0;
  std::ifstream(idFile) >> id;
  ASSERT_NE(id, 0u);
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (grandchild != nullptr) {
    // Ends, or the test never does.
    EXPECT_EQ(::WaitForSingleObject(grandchild, INFINITE), WAIT_OBJECT_0);
    ::CloseHandle(grandchild);
  }
}

TEST(RunProcess, LeavesWhatAChildThatEndedOnItsOwnLeftRunning) {
  scratchDir dir(L"vesk-leave-");
  std::filesystem::path idFile = dir.path / L"child.txt";
  auto r = RunProcess(Context::Background(), helper({"leave", narrow(idFile.wstring())}));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exitCode, 0);
  DWORD id = 0;
  std::ifstream(idFile) >> id;
  ASSERT_NE(id, 0u);
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  ASSERT_NE(grandchild, nullptr);
  // Still running: only this ends it.
  EXPECT_NE(::TerminateProcess(grandchild, 42), 0);
  ::WaitForSingleObject(grandchild, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(grandchild, &code);
  EXPECT_EQ(code, 42u);
  ::CloseHandle(grandchild);
}

#endif  // _WIN32

}  // namespace
}  // namespace vesk::os
