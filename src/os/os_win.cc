#include <atomic>
#include <chrono>
#include <mutex>

#include "base/errors.h"
#include "base/format.h"
#include "os/internal/os.h"
#include "os/os.h"
#include "os/wide_win.h"

namespace vesk::os {

namespace {

// A console, not a file, pipe or the NUL device (which is a character
// device too, but has no console mode).
bool isConsole(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

}  // namespace

bool StdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

Status internal::StartDetached(const std::vector<std::string>& argv) {
  // A bare name is only ever found through PATH; a path names its program
  // itself (a Unix path under wine too, which LookPath cannot see).
  const std::wstring named = Widen(argv[0]);
  std::wstring program = LookPath(named);
  const bool bare = named.find_first_of(L":\\/") == std::wstring::npos;
  if (program.empty() && bare) return Error::New(ErrnoText(ENOENT));
  // cmd would read the address: an "&" in it ends the command, and what
  // follows runs as another.
  if (EndsWithFold(program, L".bat") || EndsWithFold(program, L".cmd")) {
    return Error::New(Format("{} is a batch file, which cmd would read the address into commands from; name the "
                             "program itself",
                             Quote(Narrow(program))));
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  auto closeNul = [&] {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  };
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    const int code = LastErrno();
    closeNul();
    return Error::New(ErrnoText(code));
  }
  // Only the two NUL handles are inherited, not whatever else happens to
  // be inheritable in this process at the moment.
  HANDLE handles[2] = {in, out};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBytes(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBytes.data());
  const bool listed = InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                                nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = listed ? attrs : nullptr;
  std::wstring line = WindowsCommandLine(argv);
  PROCESS_INFORMATION pi{};
  // Without a console of its own and in its own group, so our Ctrl-C does
  // not reach the opener. The program is started by its full path, found
  // as LookPath finds it: Windows' own search would take a program of the
  // same name from vesk's directory or the working directory first.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL ok = CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &si.StartupInfo, &pi);
  const int code = ok ? 0 : LastErrno();
  if (listed) DeleteProcThreadAttributeList(attrs);
  closeNul();
  if (!ok) return Error::New(ErrnoText(code));
  // Nothing waits for it: Windows keeps no zombies.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Ok();
}

// The system calls the handler on a thread of its own, where cancelling a
// context is as safe as anywhere, so no watcher thread is needed. Before
// the first wait the handler declines, and the default handling ends the
// process, as on other systems: nothing is waiting that could end more
// gracefully.
namespace {

struct interruptState {
  std::mutex mu;
  bool active = false;         // an InterruptWatch lives
  bool waiting = false;        // a run has started waiting
  bool interrupted = false;    // the first interrupt came
  Context ctx = Context::Background();
  HANDLE done = nullptr;       // set when the watch ends
};

// Never destroyed: the system may call the handler at any moment, even
// while the process ends.
interruptState& state() {
  static interruptState* st = new interruptState;
  return *st;
}

void startWaiting() {
  interruptState& st = state();
  std::lock_guard lock(st.mu);
  if (st.active) st.waiting = true;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  interruptState& st = state();
  HANDLE done = nullptr;
  {
    std::lock_guard lock(st.mu);
    if (!st.active || !st.waiting) return FALSE;
    if (!st.interrupted) {
      st.interrupted = true;
      st.ctx.Cancel();
    }
    done = st.done;
  }
  // A closed console window (and a logoff or shutdown) ends the process
  // once the handler returns: give the run a moment to undo what must be
  // undone (the credentials lock above all) before it does.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (done != nullptr) WaitForSingleObject(done, 4000);
  }
  return TRUE;
}

}  // namespace

struct InterruptWatch::Impl {
  bool installed = false;
};

InterruptWatch::InterruptWatch(Context ctx) : impl_(std::make_unique<Impl>()) {
  interruptState& st = state();
  {
    std::lock_guard lock(st.mu);
    st.active = true;
    st.waiting = false;
    st.interrupted = false;
    st.ctx = std::move(ctx);
    if (st.done == nullptr) st.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (st.done != nullptr) ResetEvent(st.done);
  }
  // A console's Ctrl-C, Ctrl-Break and closing the window; the first two
  // also reach a process without a console when its group gets them.
  impl_->installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  Context::SetWaitHook(startWaiting);
}

InterruptWatch::~InterruptWatch() {
  Context::SetWaitHook(nullptr);
  interruptState& st = state();
  {
    std::lock_guard lock(st.mu);
    st.active = false;
    st.waiting = false;
    st.ctx = Context::Background();
    if (st.done != nullptr) SetEvent(st.done);
  }
  if (impl_->installed) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

LocalTime ToLocalTime(std::time_t t) {
  using namespace std::chrono;
  LocalTime local{};
  localtime_s(&local.fields, &t);
  // Windows' broken-down time has no offset field: it is how far the local
  // fields, read as UTC, are from the instant.
  const std::tm& tm = local.fields;
  const year_month_day localDate{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                                 day{static_cast<unsigned>(tm.tm_mday)}};
  const seconds fields = sys_days(localDate).time_since_epoch() + hours(tm.tm_hour) + minutes(tm.tm_min) +
                         seconds(tm.tm_sec);
  local.offset = static_cast<long>(fields.count() - static_cast<long long>(t));
  return local;
}

void WithoutVariable(std::string_view name, const std::function<void()>& fn) {
  std::string key(name);
  const char* was = std::getenv(key.c_str());
  if (was == nullptr) return fn();
  std::string value = was;
  _putenv_s(key.c_str(), "");  // an empty value removes it
  fn();
  _putenv_s(key.c_str(), value.c_str());
}

std::string Getenv(std::string_view name) {
  const std::wstring wname = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";  // unset, or set to nothing: the same to vesk
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating zero here
  }
}

std::string Hostname() {
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return Narrow(std::wstring_view(buf, n));
}

}  // namespace vesk::os
