#include "os/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <string>

namespace vesk::os {

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      ::close(opened);
    }
  }
}

class OutputStream::buffer : public std::streambuf {
 public:
  explicit buffer(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }
  ~buffer() override { sync(); }
  int error() const { return errno_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A large piece goes out directly rather than through the buffer.
    if (n >= static_cast<std::streamsize>(sizeof data_)) {
      if (!drain() || !writeAll(s, static_cast<size_t>(n))) return 0;
      return n;
    }
    return std::streambuf::xsputn(s, n);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    setp(data_, data_ + sizeof data_);
    return writeAll(data_, n);
  }
  bool writeAll(const char* p, size_t n) {
    if (errno_ != 0) return false;
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        errno_ = w < 0 ? errno : EIO;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  int fd_;
  int errno_ = 0;
  char data_[65536];
};

OutputStream::OutputStream(int fd)
    : buf_(std::make_unique<buffer>(fd)), stream_(std::make_unique<std::ostream>(buf_.get())) {
  // A person reads a terminal as it is written: a question or a remote
  // session's output must not wait in the buffer.
  if (::isatty(fd) == 1) stream_->setf(std::ios::unitbuf);
}

OutputStream::~OutputStream() { stream_->flush(); }

std::ostream& OutputStream::Stream() { return *stream_; }

Status OutputStream::Fault() const {
  const int code = buf_->error();
  if (code == 0 || code == EPIPE) return Ok();
  std::string reason = std::strerror(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error::New(reason);
}

}  // namespace vesk::os
