#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <iostream>
#include <memory>
#include <streambuf>

#include "os/streams.h"

namespace vesk::os {

namespace {

// A file descriptor behind one buffer. A write at least as large as the
// buffer goes out directly after what is buffered, never copied through.
class fdBuffer final : public std::streambuf {
 public:
  fdBuffer(int fd, size_t size) : fd_(fd), size_(size), data_(std::make_unique_for_overwrite<char[]>(size)) {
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
    // A piece of half the buffer or more goes out as it is: the forms hand
    // on their text in pieces that large, and copying each only to write
    // it costs a pass over all of it.
    if (static_cast<size_t>(n) >= size_ / 2) return writeAll(s, static_cast<size_t>(n)) ? n : 0;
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
    while (n > 0) {
      ssize_t k = ::write(fd_, p, n);
      if (k < 0) {
        if (errno == EINTR) continue;
        errno_ = errno;
        return false;
      }
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  int fd_;
  size_t size_;
  std::unique_ptr<char[]> data_;

 public:
  int errno_ = 0;  // of the first failed write
};

fdBuffer* outBuffer = nullptr;

constexpr size_t kOutBuffer = size_t(1) << 20;
constexpr size_t kErrBuffer = size_t(16) << 10;

}  // namespace

Streams StandardStreams() {
  // Made once and left alone at exit: whatever is still buffered then is
  // flushed by the run, and a stream destroyed before a late write would
  // lose it.
  static Streams streams = [] {
    outBuffer = new fdBuffer(1, kOutBuffer);
    auto* out = new std::ostream(outBuffer);
    auto* err = new std::ostream(new fdBuffer(2, kErrBuffer));
    if (isatty(1) == 1) *out << std::unitbuf;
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
  std::string reason = std::strerror(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error::New(reason);
}

}  // namespace vesk::os
