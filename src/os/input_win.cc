#include "os/input.h"

#include <streambuf>

#include "os/wide_win.h"

namespace vesk::os {
namespace {

// Standard input through its handle. A console gives its text through
// ReadConsoleW, which is the only way to get what was typed as Unicode
// (ReadFile gives it in the console's code page); lines then end in a
// line feed alone, as they do everywhere else.
class handleBuffer : public std::streambuf {
 public:
  handleBuffer() = default;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return traits_type::eof();
    DWORD mode;
    const size_t n = GetConsoleMode(h, &mode) ? readConsole(h) : readFile(h);
    if (n == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  size_t readFile(HANDLE h) {
    DWORD got = 0;
    // A broken pipe is the writer gone: the end, as every other error.
    if (!ReadFile(h, buf_, sizeof buf_, &got, nullptr)) return 0;
    return got;
  }

  size_t readConsole(HANDLE h) {
    for (;;) {
      wchar_t wide[1024];
      size_t have = 0;
      if (pendingHigh_ != 0) wide[have++] = pendingHigh_;
      pendingHigh_ = 0;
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
      if (wide[0] == 0x1A && atLineStart_) {
        return 0;
      }
      // A character split between two reads waits for its other half.
      if (wide[have - 1] >= 0xD800 && wide[have - 1] <= 0xDBFF) pendingHigh_ = wide[--have];
      std::wstring text;
      for (size_t i = 0; i < have; i++) {
        if (wide[i] == L'\r' && i + 1 < have && wide[i + 1] == L'\n') continue;
        text += wide[i];
      }
      if (text.empty()) continue;
      std::string utf8 = Narrow(text);
      atLineStart_ = utf8.back() == '\n';
      // 1023 UTF-16 units make at most 3069 bytes: they fit.
      utf8.copy(buf_, sizeof buf_);
      return std::min(utf8.size(), sizeof buf_);
    }
  }

  char buf_[4096];
  wchar_t pendingHigh_ = 0;
  bool atLineStart_ = true;
};

}  // namespace

std::istream& StandardInput() {
  // Never destroyed: a background reader may still be inside a read when
  // the process ends.
  static handleBuffer* buffer = new handleBuffer();
  static std::istream* in = new std::istream(buffer);
  return *in;
}

}  // namespace vesk::os
