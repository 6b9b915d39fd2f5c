#include <cerrno>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "os/streams.h"
#include "os/wide_win.h"

namespace vesk::os {

namespace {

// A handle behind one buffer. A write at least as large as the buffer goes
// out directly after what is buffered, never copied through. A console
// gets UTF-16 through WriteConsoleW, whatever its code page; anything else
// gets the bytes as they are.
class handleBuffer final : public std::streambuf {
 public:
  handleBuffer(DWORD which, size_t size)
      : which_(which), size_(size), data_(std::make_unique_for_overwrite<char[]>(size)) {
    setp(data_.get(), data_.get() + size_);
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (n <= room) {
      std::char_traits<char>::copy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    if (!drain()) return 0;
    if (static_cast<size_t>(n) >= size_) return writeAll(s, static_cast<size_t>(n)) ? n : 0;
    std::char_traits<char>::copy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    setp(data_.get(), data_.get() + size_);
    return n == 0 || writeAll(data_.get(), n);
  }

  bool writeAll(const char* p, size_t n) {
    if (errno_ != 0) return false;
    HANDLE h = GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      errno_ = EBADF;
      return false;
    }
    DWORD mode;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) return writeConsole(h, p, n);
    while (n > 0) {
      DWORD k = 0;
      const DWORD chunk = n > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(n);
      if (!::WriteFile(h, p, chunk, &k, nullptr)) {
        errno_ = LastErrno();
        return false;
      }
      p += k;
      n -= k;
    }
    return true;
  }

  // A character cut by the end of one write is kept for the next, which
  // brings its other bytes.
  bool writeConsole(HANDLE h, const char* p, size_t n) {
    partial_.append(p, n);
    size_t whole = partial_.size();
    for (size_t back = 1; back <= 3 && back <= partial_.size(); back++) {
      const auto c = static_cast<unsigned char>(partial_[partial_.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > back) whole = partial_.size() - back;
      break;
    }
    std::wstring text = Widen(std::string_view(partial_).substr(0, whole));
    partial_.erase(0, whole);
    const wchar_t* w = text.data();
    size_t left = text.size();
    while (left > 0) {
      DWORD k = 0;
      const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
      if (!WriteConsoleW(h, w, chunk, &k, nullptr) || k == 0) {
        errno_ = LastErrno();
        if (errno_ == 0) errno_ = EIO;
        return false;
      }
      w += k;
      left -= k;
    }
    return true;
  }

  DWORD which_;
  size_t size_;
  std::unique_ptr<char[]> data_;
  std::string partial_;

 public:
  int errno_ = 0;  // of the first failed write
};

handleBuffer* outBuffer = nullptr;

constexpr size_t kOutBuffer = size_t(1) << 20;
constexpr size_t kErrBuffer = size_t(16) << 10;

bool isConsole(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

}  // namespace

Streams StandardStreams() {
  // Made once and left alone at exit: whatever is still buffered then is
  // flushed by the run, and a stream destroyed before a late write would
  // lose it.
  static Streams streams = [] {
    outBuffer = new handleBuffer(STD_OUTPUT_HANDLE, kOutBuffer);
    auto* out = new std::ostream(outBuffer);
    auto* err = new std::ostream(new handleBuffer(STD_ERROR_HANDLE, kErrBuffer));
    if (isConsole(STD_OUTPUT_HANDLE)) *out << std::unitbuf;
    *err << std::unitbuf;
    err->tie(out);
    std::cin.tie(out);
    return Streams{&std::cin, out, err};
  }();
  return streams;
}

Status OutputFault() {
  const int code = outBuffer != nullptr ? outBuffer->errno_ : 0;
  if (code == 0 || code == EPIPE) return Ok();
  std::string reason = ErrnoText(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error::New(reason);
}

}  // namespace vesk::os
