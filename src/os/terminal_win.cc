#include "os/terminal.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/format.h"
#include "os/internal/terminal.h"
#include "os/resize_poll.h"
#include "os/wide_win.h"
// The console's own function of that name is a macro that would rename
// this module's.
#undef ReadConsoleInput

namespace vesk::os {
namespace {

std::string systemMessage(DWORD code) { return ErrnoText(ErrnoFromWin32(code)); }

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool ConsoleIsTerminal() { return isConsole(::GetStdHandle(STD_INPUT_HANDLE)) && isConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

std::optional<std::pair<int, int>> ConsoleSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return std::nullopt;
  int cols = int(info.srWindow.Right) - int(info.srWindow.Left) + 1;
  int rows = int(info.srWindow.Bottom) - int(info.srWindow.Top) + 1;
  if (cols <= 0 || rows <= 0) return std::nullopt;
  return std::make_pair(cols, rows);
}

namespace {

// --- raw mode ---

// The saved console, shared with the control handler, which the system
// runs on a thread of its own at Ctrl-Break, when the console window
// closes, and at logoff or shutdown.
struct savedConsole {
  std::mutex mu;
  bool changed = false;  // the modes below are to be put back
  HANDLE in = nullptr, out = nullptr;
  DWORD inMode = 0, outMode = 0;
  bool outSaved = false;
  UINT outCodePage = 0;
};
savedConsole saved;

// Under saved.mu.
void putBack() {
  if (!saved.changed) return;
  saved.changed = false;
  ::SetConsoleMode(saved.in, saved.inMode);
  if (saved.outSaved) ::SetConsoleMode(saved.out, saved.outMode);
  if (saved.outCodePage != 0) ::SetConsoleOutputCP(saved.outCodePage);
}

// The console goes back first, then the event takes its earlier course
// (the interrupt watch, or the system's default end of the process): the
// handlers registered before this one still run.
BOOL WINAPI onControl(DWORD) {
  std::lock_guard lock(saved.mu);
  putBack();
  return FALSE;
}

}  // namespace

namespace internal {

Status SaveConsoleMode() {
  std::lock_guard lock(saved.mu);
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD inMode = 0, outMode = 0;
  if (::GetConsoleMode(in, &inMode) == 0) return Error::New(systemMessage(::GetLastError()));
  saved.in = in;
  saved.inMode = inMode;
  saved.out = out;
  saved.outSaved = ::GetConsoleMode(out, &outMode) != 0;
  saved.outMode = outMode;
  saved.outCodePage = ::GetConsoleOutputCP();
  return Ok();
}

Status EnterRawMode() {
  {
    std::lock_guard lock(saved.mu);
    // Keys one by one, unechoed, Ctrl-C as a key; special keys as the
    // sequences a remote terminal expects. Consoles older than Windows 10
    // refuse to make those sequences: readKeys makes them from key codes.
    DWORD raw = saved.inMode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    if (::SetConsoleMode(saved.in, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) == 0 && ::SetConsoleMode(saved.in, raw) == 0) {
      DWORD err = ::GetLastError();
      ::SetConsoleMode(saved.in, saved.inMode);
      return Error::New(systemMessage(err));
    }
    saved.changed = true;
    // The remote side writes sequences and UTF-8 and moves the cursor
    // itself; an output mode the console refuses stays as it was.
    if (saved.outSaved) {
      DWORD vt = saved.outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
      if (::SetConsoleMode(saved.out, vt | DISABLE_NEWLINE_AUTO_RETURN) == 0) (void)::SetConsoleMode(saved.out, vt);
    }
    (void)::SetConsoleOutputCP(CP_UTF8);
  }
  // Registered last, so it runs before the interrupt watch's handler.
  ::SetConsoleCtrlHandler(onControl, TRUE);
  return Ok();
}

void LeaveRawMode() {
  {
    std::lock_guard lock(saved.mu);
    putBack();
  }
  // Outside the lock: a handler running now must be able to finish.
  ::SetConsoleCtrlHandler(onControl, FALSE);
}

}  // namespace internal

// The console sends no notice of a change of its window that a program
// that reads keys only could wait for: the size is asked once a second.
ResizeQueue ConsoleResizes(const Context& ctx) { return PollResizes(ctx, ConsoleSize, std::chrono::seconds(1)); }

namespace {

// --- reading standard input ---

// One event per reading thread, kept across its reads, set by a stop.
struct stopEvent {
  HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~stopEvent() {
    if (h != nullptr) ::CloseHandle(h);
  }
};

// What the last console read decoded beyond the caller's buffer, and a
// high surrogate still waiting for its low half. Per thread: one thread
// reads the console at a time.
struct consoleCarry {
  std::string bytes;
  wchar_t high = 0;
  bool midLine = false;  // the console holds the rest of a line read in part
};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// One UTF-16 unit of a key, pairs joined; a lone half becomes U+FFFD.
void appendUnit(consoleCarry& carry, wchar_t u) {
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (carry.high != 0) appendUtf8(carry.bytes, 0xFFFD);
    carry.high = u;
    return;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    if (carry.high != 0) {
      appendUtf8(carry.bytes, 0x10000 + ((char32_t(carry.high) - 0xD800) << 10) + (char32_t(u) - 0xDC00));
      carry.high = 0;
    } else {
      appendUtf8(carry.bytes, 0xFFFD);
    }
    return;
  }
  if (carry.high != 0) {
    appendUtf8(carry.bytes, 0xFFFD);
    carry.high = 0;
  }
  appendUtf8(carry.bytes, char32_t(u));
}

size_t takeCarry(consoleCarry& carry, std::span<char> buf) {
  size_t n = std::min(buf.size(), carry.bytes.size());
  std::copy_n(carry.bytes.data(), n, buf.data());
  carry.bytes.erase(0, n);
  return n;
}

Error readError(DWORD code) { return Error::New(Format("reading standard input: {}", systemMessage(code))); }

// Waits for the console's input or the stop; true when input waits.
Result<bool> waitConsole(HANDLE in, HANDLE stop, DWORD timeout) {
  HANDLE both[2] = {stop, in};
  DWORD w = ::WaitForMultipleObjects(2, both, FALSE, timeout);
  if (w == WAIT_OBJECT_0) return errInputStopped;
  if (w == WAIT_OBJECT_0 + 1) return true;
  if (w == WAIT_TIMEOUT) return false;
  return readError(::GetLastError());
}

// The sequence an xterm sends for a special key that came as a key code
// without a character, or empty for a key that sends nothing by itself
// (Shift, Ctrl, Caps Lock).
std::string keySequence(const KEY_EVENT_RECORD& k) {
  DWORD state = k.dwControlKeyState;
  int mods = 1 + ((state & SHIFT_PRESSED) != 0 ? 1 : 0) + ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 ? 2 : 0) +
             ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0 ? 4 : 0);
  auto letter = [&](char c, bool ss3) {
    if (mods > 1) return Format("\x1b[1;{}{}", mods, c);
    return std::string(ss3 ? "\x1bO" : "\x1b[") + c;
  };
  auto tilde = [&](int n) { return mods > 1 ? Format("\x1b[{};{}~", n, mods) : Format("\x1b[{}~", n); };
  switch (k.wVirtualKeyCode) {
    case VK_UP: return letter('A', false);
    case VK_DOWN: return letter('B', false);
    case VK_RIGHT: return letter('C', false);
    case VK_LEFT: return letter('D', false);
    case VK_HOME: return letter('H', false);
    case VK_END: return letter('F', false);
    case VK_F1: return letter('P', true);
    case VK_F2: return letter('Q', true);
    case VK_F3: return letter('R', true);
    case VK_F4: return letter('S', true);
    case VK_INSERT: return tilde(2);
    case VK_DELETE: return tilde(3);
    case VK_PRIOR: return tilde(5);
    case VK_NEXT: return tilde(6);
    case VK_F5: return tilde(15);
    case VK_F6: return tilde(17);
    case VK_F7: return tilde(18);
    case VK_F8: return tilde(19);
    case VK_F9: return tilde(20);
    case VK_F10: return tilde(21);
    case VK_F11: return tilde(23);
    case VK_F12: return tilde(24);
    default: return {};
  }
}

// Reads at most count of the console's waiting records, all of which are
// there, so the read does not wait; the key-downs become bytes in carry.
Status takeRecords(HANDLE in, DWORD count, consoleCarry& carry) {
  INPUT_RECORD records[128];
  DWORD got = 0;
  if (::ReadConsoleInputW(in, records, std::min(count, DWORD(std::size(records))), &got) == 0) {
    return readError(::GetLastError());
  }
  for (DWORD i = 0; i < got; i++) {
    const INPUT_RECORD& r = records[i];
    if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
    wchar_t u = r.Event.KeyEvent.uChar.UnicodeChar;
    WORD times = std::max<WORD>(r.Event.KeyEvent.wRepeatCount, 1);
    if (u == 0) {
      std::string seq = keySequence(r.Event.KeyEvent);
      for (WORD k = 0; k < times && !seq.empty(); k++) carry.bytes += seq;
      continue;
    }
    for (WORD k = 0; k < times; k++) appendUnit(carry, u);
  }
  return Ok();
}

// Keys as the console delivers them: every key-down's character, as often
// as it repeats. With virtual-terminal input the special keys come as
// sequences of such characters already; where they come as key codes
// instead (consoles without that input, wine's), they are made into the
// same sequences here.
Result<size_t> readKeys(HANDLE in, HANDLE stop, std::span<char> buf, consoleCarry& carry) {
  for (;;) {
    if (!carry.bytes.empty()) return takeCarry(carry, buf);
    VESK_ASSIGN_OR_RETURN(bool ready, waitConsole(in, stop, INFINITE));
    if (!ready) continue;
    // Read only what is there, so that the read never waits where a stop
    // cannot end it: a console may be signalled with no record to read
    // (wine's, on a terminal, while it takes in the terminal's answers).
    DWORD count = 0;
    if (::GetNumberOfConsoleInputEvents(in, &count) == 0) return readError(::GetLastError());
    if (count == 0) {
      if (::WaitForSingleObject(stop, 10) == WAIT_OBJECT_0) return errInputStopped;
      continue;
    }
    VESK_RETURN_IF_ERROR(takeRecords(in, count, carry));
  }
}

// Whether the console holds a whole line: its Enter key is pressed.
bool lineWaits(HANDLE in) {
  DWORD count = 0;
  if (::GetNumberOfConsoleInputEvents(in, &count) == 0 || count == 0) return false;
  std::vector<INPUT_RECORD> records(count);
  DWORD got = 0;
  if (::PeekConsoleInputW(in, records.data(), count, &got) == 0) return false;
  for (DWORD i = 0; i < got; i++) {
    const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    if (records[i].EventType == KEY_EVENT && k.bKeyDown && k.uChar.UnicodeChar == L'\r') return true;
  }
  return false;
}

// A console in its usual line mode: a line is read, with the console's own
// editing and echo, only once it is complete, so that the wait for it
// stays a wait that a stop can end (a console read itself cannot be
// cancelled reliably). Ctrl-Z at the start of a line is the end.
Result<size_t> readLines(HANDLE in, HANDLE stop, std::span<char> buf, consoleCarry& carry) {
  for (;;) {
    if (!carry.bytes.empty()) return takeCarry(carry, buf);
    if (!carry.midLine) {
      VESK_ASSIGN_OR_RETURN(bool ready, waitConsole(in, stop, INFINITE));
      if (!ready) continue;
    }
    // Events that are no line yet (the keys of one being typed, key-ups,
    // focus) keep the console signalled: look again a little later.
    if (!carry.midLine && !lineWaits(in)) {
      if (::WaitForSingleObject(stop, 20) == WAIT_OBJECT_0) return errInputStopped;
      continue;
    }
    // The rest of a line longer than this stays inside the console, which
    // gives it to the next read at once.
    thread_local std::vector<wchar_t> line(32768);
    DWORD got = 0;
    bool lineStart = !carry.midLine;
    if (::ReadConsoleW(in, line.data(), DWORD(line.size()), &got, nullptr) == 0) return readError(::GetLastError());
    carry.midLine = got > 0 && line[got - 1] != L'\n';
    if (lineStart && got > 0 && line[0] == 0x1A) return size_t(0);
    for (DWORD i = 0; i < got; i++) appendUnit(carry, line[i]);
  }
}

// A pipe (or a device): its read can be neither waited for nor, everywhere,
// cancelled, so a thread of its own makes the reads, one at a time and
// only when one is asked for, and a stop ends the wait for the answer.
// A read still under way then hands its bytes to the next call; the
// thread ends with the input, or with the process.
struct pipeReader {
  HANDLE in;
  std::mutex mu;
  std::condition_variable_any cv;
  bool wanted = false;  // a caller asked for the next read and has not had it yet
  bool ready = false;   // what a read delivered waits in data (or the end)
  bool ended = false;   // no read follows: the end of the input, or err
  bool spent = false;  // the end has been told
  std::string data;
  DWORD err = 0;

  explicit pipeReader(HANDLE h) : in(h) {}

  static void run(const std::shared_ptr<pipeReader>& r) {
    std::string chunk(32768, '\0');
    for (;;) {
      {
        std::unique_lock lock(r->mu);
        r->cv.wait(lock, [&] { return r->wanted && !r->ready; });
      }
      DWORD got = 0;
      BOOL ok = ::ReadFile(r->in, chunk.data(), DWORD(chunk.size()), &got, nullptr);
      DWORD err = ok ? 0 : ::GetLastError();
      std::lock_guard lock(r->mu);
      r->ready = true;
      if (ok && got > 0) {
        r->data.assign(chunk.data(), got);
      } else {
        // Nothing read: the writer closed the pipe, or the read failed.
        r->ended = true;
        r->err = (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) ? 0 : err;
      }
      r->cv.notify_all();
      if (r->ended) return;
    }
  }

  Result<size_t> read(std::stop_token stop, std::span<char> buf) {
    std::unique_lock lock(mu);
    if (!ready) {
      wanted = true;
      cv.notify_all();
      if (!cv.wait(lock, stop, [&] { return ready; })) return errInputStopped;
    }
    if (!data.empty()) {
      size_t n = std::min(buf.size(), data.size());
      std::copy_n(data.data(), n, buf.data());
      data.erase(0, n);
      if (data.empty() && !ended) ready = wanted = false;
      return n;
    }
    // The end is told once by this reader; a later call starts another,
    // which finds the same end, or the input that a handle of the same
    // number now stands for.
    spent = true;
    if (err != 0) return readError(err);
    return size_t(0);
  }

  bool isSpent() {
    std::lock_guard lock(mu);
    return spent;
  }
};

// The reader of the current standard input; a new one when standard
// input has been replaced since.
std::shared_ptr<pipeReader> readerFor(HANDLE in) {
  static std::mutex mu;
  static std::shared_ptr<pipeReader> current;
  std::lock_guard lock(mu);
  if (current == nullptr || current->in != in || current->isSpent()) {
    current = std::make_shared<pipeReader>(in);
    std::thread([r = current] { pipeReader::run(r); }).detach();
  }
  return current;
}

}  // namespace

Result<size_t> ReadConsoleInput(std::stop_token stop, std::span<char> buf) {
  thread_local stopEvent own;
  thread_local consoleCarry carry;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return size_t(0);  // no standard input: nothing to read
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode) == 0) {
    if (stop.stop_requested()) return errInputStopped;
    // A file's read never waits for long.
    if (::GetFileType(in) == FILE_TYPE_DISK) {
      DWORD got = 0;
      if (::ReadFile(in, buf.data(), DWORD(std::min<size_t>(buf.size(), 1u << 30)), &got, nullptr) == 0) {
        DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) return size_t(0);
        return readError(err);
      }
      return size_t(got);
    }
    return readerFor(in)->read(std::move(stop), buf);
  }
  if (own.h == nullptr) return readError(::GetLastError());
  ::ResetEvent(own.h);
  std::stop_callback onStop(stop, [h = own.h] { ::SetEvent(h); });
  if (stop.stop_requested()) return errInputStopped;
  if ((mode & ENABLE_LINE_INPUT) != 0) return readLines(in, own.h, buf, carry);
  return readKeys(in, own.h, buf, carry);
}

Result<NativeHandle> DuplicateConsoleInput() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || ::GetConsoleMode(in, &mode) == 0) {
    return Error::New("reading standard input: not a console");
  }
  HANDLE own = nullptr;
  HANDLE self = ::GetCurrentProcess();
  if (::DuplicateHandle(self, in, self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return readError(::GetLastError());
  }
  return NativeHandle(reinterpret_cast<std::intptr_t>(own));
}

Result<size_t> ReadConsoleInputNow(std::span<char> buf) {
  // One loop thread reads this way at a time; what a key gave beyond buf
  // waits here for its next read.
  static consoleCarry carry;
  if (!carry.bytes.empty()) return takeCarry(carry, buf);
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD count = 0;
  if (::GetNumberOfConsoleInputEvents(in, &count) == 0) return readError(::GetLastError());
  if (count == 0) return errInputWouldBlock;
  // Key releases, focus and mouse records are taken too, even though they
  // give no byte: left waiting, they would keep the handle signalled.
  VESK_RETURN_IF_ERROR(takeRecords(in, count, carry));
  if (carry.bytes.empty()) return errInputWouldBlock;
  return takeCarry(carry, buf);
}

}  // namespace vesk::os
