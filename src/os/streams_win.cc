#include <cerrno>
#include <string>

#include "os/stream_buffer.h"
#include "os/wide_win.h"

namespace vesk::os {

namespace {

// A character cut by the end of one write is kept in pending for the
// next, which brings its other bytes.
int writeConsole(HANDLE h, std::string& pending, const char* p, size_t n) {
  pending.append(p, n);
  size_t whole = pending.size();
  for (size_t back = 1; back <= 3 && back <= pending.size(); back++) {
    const auto c = static_cast<unsigned char>(pending[pending.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) whole = pending.size() - back;
    break;
  }
  std::wstring text = Widen(std::string_view(pending).substr(0, whole));
  pending.erase(0, whole);
  const wchar_t* w = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD k = 0;
    const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
    if (!WriteConsoleW(h, w, chunk, &k, nullptr) || k == 0) {
      const int code = LastErrno();
      return code != 0 ? code : EIO;
    }
    w += k;
    left -= k;
  }
  return 0;
}

}  // namespace

// A console gets UTF-16 through WriteConsoleW, whatever its code page;
// anything else gets the bytes as they are.
int WriteStandard(StandardStream which, std::string& pending, const char* p, size_t n) {
  HANDLE h = GetStdHandle(which == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return EBADF;
  DWORD mode;
  if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) return writeConsole(h, pending, p, n);
  while (n > 0) {
    DWORD k = 0;
    const DWORD chunk = n > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(n);
    if (!::WriteFile(h, p, chunk, &k, nullptr)) return LastErrno();
    p += k;
    n -= k;
  }
  return 0;
}

}  // namespace vesk::os
