// The standard streams' buffer and setup, the same on every system.
#include <cerrno>
#include <iostream>
#include <string>

#include "os/errno_text.h"
#include "os/os.h"
#include "os/stream_buffer.h"
#include "os/streams.h"

namespace vesk::os {

StreamBuffer::StreamBuffer(size_t size) : size_(size), data_(std::make_unique_for_overwrite<char[]>(size)) {
  setp(data_.get(), data_.get() + size_);
}

StreamBuffer::int_type StreamBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StreamBuffer::xsputn(const char* s, std::streamsize n) {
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

int StreamBuffer::sync() { return drain() ? 0 : -1; }

bool StreamBuffer::drain() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  setp(data_.get(), data_.get() + size_);
  return n == 0 || writeAll(data_.get(), n);
}

bool StreamBuffer::writeAll(const char* p, size_t n) {
  if (errno_ != 0) return false;
  errno_ = writeOut(p, n);
  return errno_ == 0;
}

namespace {

// A buffer in front of one of the process's standard streams.
class standardBuffer final : public StreamBuffer {
 public:
  standardBuffer(StandardStream which, size_t size) : StreamBuffer(size), which_(which) {}

 protected:
  int writeOut(const char* p, size_t n) override { return WriteStandard(which_, pending_, p, n); }

 private:
  StandardStream which_;
  std::string pending_;
};

StreamBuffer* outBuffer = nullptr;

constexpr size_t kOutBuffer = size_t(1) << 20;
constexpr size_t kErrBuffer = size_t(16) << 10;

}  // namespace

Streams StandardStreams() {
  // Made once and left alone at exit: whatever is still buffered then is
  // flushed by the run, and a stream destroyed before a late write would
  // lose it.
  static Streams streams = [] {
    outBuffer = new standardBuffer(StandardStream::output, kOutBuffer);
    auto* out = new std::ostream(outBuffer);
    auto* err = new std::ostream(new standardBuffer(StandardStream::error, kErrBuffer));
    if (StdoutIsTerminal()) *out << std::unitbuf;
    *err << std::unitbuf;
    err->tie(out);
    std::cin.tie(out);
    return Streams{&std::cin, out, err};
  }();
  return streams;
}

Status OutputFault() {
  const int code = outBuffer != nullptr ? outBuffer->fault() : 0;
  if (code == 0 || code == EPIPE) return Ok();
  std::string reason = ErrnoText(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error::New(reason);
}

}  // namespace vesk::os
