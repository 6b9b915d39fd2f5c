#include "os/process.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "os/internal/process.h"
#include "os/wide_win.h"

namespace vesk::os {
namespace {

std::string systemMessage(DWORD code) { return ErrnoText(ErrnoFromWin32(code)); }

// --- handles ---

struct handle {
  HANDLE h = nullptr;
  handle() = default;
  explicit handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { reset(); }
  void reset(HANDLE v = nullptr) {
    if (h != nullptr) ::CloseHandle(h);
    h = v == INVALID_HANDLE_VALUE ? nullptr : v;
  }
  explicit operator bool() const { return h != nullptr; }
};

// One output stream of the child: a pipe whose end here is read with
// overlapped I/O, so that one thread follows both streams, the child and
// the context together.
struct outputPipe {
  handle read, write, event;
  OVERLAPPED ov{};
  std::array<char, 65536> buf;
  bool pending = false;  // a read is under way
  bool open = true;

  DWORD create() {
    static std::atomic<unsigned> serial{0};
    std::wstring name = L"\\\\.\\pipe\\vesk-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    read.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                     DWORD(buf.size()), 0, nullptr));
    if (!read) return ::GetLastError();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write) return ::GetLastError();
    event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return ::GetLastError();
    ov.hEvent = event.h;
    return 0;
  }

  // Starts the next read; a read that completes at once still sets the
  // event, so both ways are taken up in collect().
  void start() {
    ::ResetEvent(event.h);
    if (::ReadFile(read.h, buf.data(), DWORD(buf.size()), nullptr, &ov) != 0 || ::GetLastError() == ERROR_IO_PENDING) {
      pending = true;
    } else {
      open = false;  // the child's end is closed: the end of the stream
    }
  }

  void collect(std::string& into) {
    DWORD got = 0;
    pending = false;
    if (::GetOverlappedResult(read.h, &ov, &got, FALSE) == 0) {
      open = false;
      return;
    }
    into.append(buf.data(), got);
    start();
  }

  // A read still under way owns buf and ov until it has ended.
  ~outputPipe() {
    if (pending) {
      DWORD got = 0;
      ::CancelIoEx(read.h, &ov);
      ::GetOverlappedResult(read.h, &ov, &got, TRUE);
    }
  }
};

Error startError(const std::string& program, DWORD err) {
  return Error::New(Format("starting {}: {}", program, systemMessage(err)));
}

// Batch files run through cmd.exe, which reads its command line by rules
// of its own: an argument is passed only when it can be quoted for cmd
// without being read as a variable, a quote or another command.
bool batchQuote(std::wstring& line, std::wstring_view arg) {
  if (arg.find_first_of(std::wstring_view(L"\"%\r\n\0", 5)) != std::wstring_view::npos) return false;
  if (!arg.empty() && arg.find_first_of(L" \t&|<>()^!,;=") == std::wstring_view::npos) {
    line += arg;
  } else {
    line += L'"';
    line += arg;
    line += L'"';
  }
  return true;
}

}  // namespace

namespace internal {

Result<ProcessOutput> RunProgram(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir,
                                 size_t limit) {
  std::wstring file = LookPath(Widen(argv[0]));
  if (file.empty()) return errProgramNotFound;

  // The command line that the program's runtime splits back into argv.
  std::wstring line;
  std::wstring application = file;
  if (EndsWithFold(file, L".bat") || EndsWithFold(file, L".cmd")) {
    std::wstring shell = GetenvW(L"ComSpec");
    if (shell.empty() || !IsAbsolutePath(shell)) {
      wchar_t sys[MAX_PATH];
      UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
      shell = std::wstring(sys, n) + L"\\cmd.exe";
    }
    application = shell;
    if (file.find_first_of(L"%\"") != std::wstring::npos) {
      return Error::New(Format("starting {}: the batch file {} cannot be run safely", argv[0], Quote(Narrow(file))));
    }
    line = L"cmd.exe /d /e:ON /v:OFF /s /c \"\"" + file + L"\"";
    for (size_t i = 1; i < argv.size(); i++) {
      line += L' ';
      if (!batchQuote(line, Widen(argv[i]))) {
        return Error::New(Format("starting {}: the argument {} cannot be passed to a batch file safely", argv[0], Quote(argv[i])));
      }
    }
    line += L'"';
  } else {
    // The program's own name is read up to the next quote, with no escapes.
    std::wstring name = Widen(argv[0]);
    if (name.find_first_of(L" \t") != std::wstring::npos) {
      line = L"\"" + name + L"\"";
    } else {
      line = name;
    }
    for (size_t i = 1; i < argv.size(); i++) {
      line += L' ';
      line += QuoteWindowsArgument(Widen(argv[i]));
    }
  }

  outputPipe out, err;
  if (DWORD e = out.create(); e != 0) return startError(argv[0], e);
  if (DWORD e = err.create(); e != 0) return startError(argv[0], e);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul) return startError(argv[0], ::GetLastError());
  handle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel) return startError(argv[0], ::GetLastError());

  // The child inherits these three handles and no other, whatever else
  // this process holds open as inheritable at the time.
  std::array<HANDLE, 3> inherited = {nul.h, out.write.h, err.write.h};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) == 0) return startError(argv[0], ::GetLastError());
  struct attrsGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~attrsGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrsDone{attrs};
  if (::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(), sizeof(inherited), nullptr,
                                  nullptr) == 0) {
    return startError(argv[0], ::GetLastError());
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = out.write.h;
  si.StartupInfo.hStdError = err.write.h;
  si.lpAttributeList = attrs;

  // A job that ends the child and everything it started when the run is
  // interrupted, or when this process ends before the child does.
  handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) == 0) job.reset();
  }

  std::wstring where = Widen(dir);
  PROCESS_INFORMATION pi{};
  BOOL started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                  where.empty() ? nullptr : where.c_str(), &si.StartupInfo, &pi);
  DWORD startErr = started ? 0 : ::GetLastError();
  out.write.reset();
  err.write.reset();
  nul.reset();
  if (!started) {
    if (!where.empty()) {
      // The system says only that the name is no directory; the directory
      // itself tells whether it is missing or a file.
      DWORD attrs = ::GetFileAttributesW(where.c_str());
      DWORD why = attrs == INVALID_FILE_ATTRIBUTES ? ::GetLastError()
                  : (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 ? DWORD(ERROR_DIRECTORY)
                                                            : 0;
      if (why != 0) return Error::New(Format("starting {} in {}: {}", argv[0], dir, systemMessage(why)));
    }
    return startError(argv[0], startErr);
  }
  handle process(pi.hProcess), thread(pi.hThread);
  // A process that is in a job that admits no other (before Windows 8)
  // runs without one: an interrupt then ends the child alone.
  if (job && ::AssignProcessToJobObject(job.h, process.h) == 0) job.reset();
  ::ResumeThread(thread.h);
  thread.reset();

  auto sub = ctx.OnDone([c = cancel.h] { ::SetEvent(c); });
  ProcessOutput res;
  out.start();
  err.start();
  bool exited = false, killed = false, tooLarge = false;
  for (;;) {
    // Once the child is killed and gone, what is left in the pipes (held
    // open by a child outside the job, perhaps) is not waited for.
    if (exited && (killed || (!out.open && !err.open))) break;
    std::array<HANDLE, 4> waits{};
    std::array<int, 4> what{};
    DWORD n = 0;
    if (!killed) waits[n] = cancel.h, what[n++] = 0;
    if (!exited) waits[n] = process.h, what[n++] = 1;
    if (out.pending) waits[n] = out.event.h, what[n++] = 2;
    if (err.pending) waits[n] = err.event.h, what[n++] = 3;
    DWORD w = ::WaitForMultipleObjects(n, waits.data(), FALSE, INFINITE);
    if (w >= WAIT_OBJECT_0 + n) {
      // Cannot wait: end the child rather than leave it behind.
      DWORD e = ::GetLastError();
      if (job) ::TerminateJobObject(job.h, 1);
      ::TerminateProcess(process.h, 1);
      ::WaitForSingleObject(process.h, INFINITE);
      return Error::New(Format("waiting for {}: {}", argv[0], systemMessage(e)));
    }
    switch (what[w - WAIT_OBJECT_0]) {
      case 0:
        if (job) ::TerminateJobObject(job.h, 1);
        ::TerminateProcess(process.h, 1);
        killed = true;
        break;
      case 1:
        exited = true;
        break;
      case 2:
        out.collect(res.out);
        break;
      case 3:
        err.collect(res.err);
        break;
    }
    if (!killed && (res.out.size() > limit || res.err.size() > limit)) {
      if (job) ::TerminateJobObject(job.h, 1);
      ::TerminateProcess(process.h, 1);
      killed = tooLarge = true;
    }
  }
  sub.Reset();
  if (tooLarge) return errOutputTooLarge;
  if (killed) return ctx.Err();
  // What the child left running when it ended on its own goes on, as it
  // would on Linux: the job lets go of it.
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
    (void)::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &none, sizeof(none));
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process.h, &code) == 0) return Error::New(Format("waiting for {}: {}", argv[0], systemMessage(::GetLastError())));
  res.exitCode = int(code);
  return res;
}

}  // namespace internal
}  // namespace vesk::os
