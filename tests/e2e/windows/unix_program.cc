// A Windows program that stands for a Linux one under wine, for the
// end-to-end tests of vesk.exe: git.exe runs Linux's git on the test's real
// clones, and the browser stand-in runs the Linux fake browser. It runs
// VESK_UNIX_PROGRAM (fixed when it is built) with its own arguments,
// standard streams, working directory and environment, and ends with that
// program's exit status.
//
// Wine starts a Linux program from CreateProcess, but gives back no process
// handle to wait on, and hands it no Windows pipe as a standard stream:
// the program runs under /bin/sh with its output in files and its exit
// status in a file that appears (renamed into place) once it has ended;
// then the output is copied to this program's own streams. The program's
// standard input is empty.
//
//   x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -municode
//     -DVESK_UNIX_PROGRAM='"/usr/bin/git"' -o git.exe unix_program.cc
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef VESK_UNIX_PROGRAM
#error "VESK_UNIX_PROGRAM names the Linux program to run"
#endif

namespace {

using ToUnix = char*(CDECL*)(LPCWSTR);
using ToWindows = WCHAR*(CDECL*)(LPCSTR);

std::wstring widen(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped;
    // elsewhere they stand for themselves.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Copies the file to a standard stream and removes it.
void copyOut(const std::wstring& path, DWORD stream) {
  HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  HANDLE out = GetStdHandle(stream);
  char buf[65536];
  DWORD n = 0, written = 0;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    for (DWORD done = 0; done < n; done += written) {
      if (!WriteFile(out, buf + done, n - done, &written, nullptr) || written == 0) break;
    }
  }
  CloseHandle(in);
  DeleteFileW(path.c_str());
}

int fail(const char* what) {
  std::fprintf(stderr, "%s stand-in: %s (error %lu)\n", VESK_UNIX_PROGRAM, what, GetLastError());
  return 127;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  auto toWindows =
      reinterpret_cast<ToWindows>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (toUnix == nullptr || toWindows == nullptr) return fail("runs only under wine");

  wchar_t tempDir[MAX_PATH + 1], status[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, tempDir) == 0 || GetTempFileNameW(tempDir, L"vsk", 0, status) == 0) {
    return fail("no temporary file for the exit status");
  }
  DeleteFileW(status);
  char* statusUnix = toUnix(status);
  WCHAR* shell = toWindows("/bin/sh");
  if (statusUnix == nullptr || shell == nullptr) return fail("no Linux name for the exit status or /bin/sh");

  const std::wstring script =
      L"p=$0; s=$1; shift; \"$p\" \"$@\" </dev/null >\"$s.out\" 2>\"$s.err\"; echo $? >\"$s.part\" && "
      L"mv \"$s.part\" \"$s\"";
  std::wstring line = quoted(L"/bin/sh") + L" -c " + quoted(script) + L" " + quoted(widen(VESK_UNIX_PROGRAM)) +
                      L" " + quoted(widen(statusUnix));
  for (int i = 1; i < argc; i++) line += L" " + quoted(argv[i]);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(shell, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return fail("cannot start /bin/sh");
  }
  for (;;) {
    if (FILE* f = _wfopen(status, L"rb"); f != nullptr) {
      int code = 127;
      if (std::fscanf(f, "%d", &code) != 1) code = 127;
      std::fclose(f);
      DeleteFileW(status);
      copyOut(std::wstring(status) + L".out", STD_OUTPUT_HANDLE);
      copyOut(std::wstring(status) + L".err", STD_ERROR_HANDLE);
      return code;
    }
    Sleep(2);
  }
}
