/*
 * Sends the shared buffer's bytes to descriptor 1 or 2 with write(2).
 */
#include <unistd.h>

#include <cerrno>

#include "os/stream_buffer.h"

namespace vesk::os {

namespace {

class fdBuffer final : public StreamBuffer {
 public:
  fdBuffer(int fd, size_t size) : StreamBuffer(size), fd_(fd) {}

 protected:
  int writeOut(const char* p, size_t n) override {
    // One write may take only part: after 4096 of 10000 bytes, the loop goes on with the remaining
    // 5904.
    while (n > 0) {
      ssize_t k = ::write(fd_, p, n);
      if (k < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += k;
      n -= static_cast<size_t>(k);
    }
    return 0;
  }

 private:
  int fd_;
};

}  // namespace

StreamBuffer* newStreamBuffer(StandardStream which, size_t size) {
  return new fdBuffer(which == StandardStream::output ? 1 : 2, size);
}

}  // namespace vesk::os
