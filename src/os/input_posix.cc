#include "os/input.h"

#include <unistd.h>

#include <cerrno>
#include <streambuf>

namespace vesk::os {
namespace {

class fdBuffer : public std::streambuf {
 public:
  explicit fdBuffer(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do {
      n = ::read(fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char buf_[4096];
};

}  // namespace

std::istream& StandardInput() {
  // Never destroyed: a background reader may still be inside a read when
  // the process ends.
  static fdBuffer* buffer = new fdBuffer(0);
  static std::istream* in = new std::istream(buffer);
  return *in;
}

}  // namespace vesk::os
