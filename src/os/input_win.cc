#include <algorithm>
#include <string>

#include "os/internal/input.h"
#include "os/wide_win.h"

namespace vesk::os::internal {
namespace {

// What a console read leaves for the next: the first half of a character
// split between two reads, and whether the last one ended a line.
wchar_t pendingHigh = 0;
bool atLineStart = true;

size_t readFile(HANDLE h, char* buf) {
  DWORD got = 0;
  // A broken pipe is the writer gone: the end, as every other error.
  if (!ReadFile(h, buf, DWORD(kInputBuffer), &got, nullptr)) return 0;
  return got;
}

// A console gives its text through ReadConsoleW, which is the only way to
// get what was typed as Unicode (ReadFile gives it in the console's code
// page); lines then end in a line feed alone, as they do everywhere else.
size_t readConsole(HANDLE h, char* buf) {
  for (;;) {
    wchar_t wide[1024];
    size_t have = 0;
    if (pendingHigh != 0) wide[have++] = pendingHigh;
    pendingHigh = 0;
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    if (!ReadConsoleW(h, wide + have, static_cast<DWORD>(1024 - have - 1), &got, nullptr)) {
      // Ctrl-C ends the read with this; it is retried, as a read
      // interrupted by a signal is elsewhere.
      if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return 0;
    }
    if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) continue;
    have += got;
    if (have == 0) return 0;
    // Ctrl-Z at the start of a line is the end of input on a console.
    if (wide[0] == 0x1A && atLineStart) {
      return 0;
    }
    // A character split between two reads waits for its other half.
    if (wide[have - 1] >= 0xD800 && wide[have - 1] <= 0xDBFF) pendingHigh = wide[--have];
    std::wstring text;
    for (size_t i = 0; i < have; i++) {
      if (wide[i] == L'\r' && i + 1 < have && wide[i + 1] == L'\n') continue;
      text += wide[i];
    }
    if (text.empty()) continue;
    std::string utf8 = Narrow(text);
    atLineStart = utf8.back() == '\n';
    // 1023 UTF-16 units make at most 3069 bytes: they fit.
    utf8.copy(buf, kInputBuffer);
    return std::min(utf8.size(), kInputBuffer);
  }
}

}  // namespace

size_t ReadStandardInput(char* buf) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
  DWORD mode;
  return GetConsoleMode(h, &mode) ? readConsole(h, buf) : readFile(h, buf);
}

}  // namespace vesk::os::internal
