#include "os/input.h"

#include <streambuf>

#include "os/internal/input.h"

namespace vesk::os {
namespace {

class inputBuffer : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const size_t n = internal::ReadStandardInput(buf_);
    if (n == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  char buf_[internal::kInputBuffer];
};

}  // namespace

std::istream& StandardInput() {
  // Never destroyed: a background reader may still be inside a read when
  // the process ends.
  static inputBuffer* buffer = new inputBuffer();
  static std::istream* in = new std::istream(buffer);
  return *in;
}

}  // namespace vesk::os
