// The buffer in front of the standard output and error (os/streams.h), the
// same on every system; only how its bytes reach the descriptor or handle
// is each system's.
#pragma once
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace vesk::os {

// One stream behind one buffer. A piece of half the buffer or more goes out
// directly after what is buffered, never copied through. After the first
// failed write nothing more is written.
class StreamBuffer : public std::streambuf {
 public:
  explicit StreamBuffer(size_t size);

  // The errno number of the first failed write, or 0.
  int fault() const { return errno_; }

 protected:
  // Each system's: all n bytes to the stream; 0, or the errno number of
  // the failure.
  virtual int writeOut(const char* p, size_t n) = 0;

  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* p, size_t n);

  size_t size_;
  std::unique_ptr<char[]> data_;
  int errno_ = 0;
};

enum class StandardStream { output, error };
// Each system's: all n bytes to one of the process's standard streams; 0,
// or the errno number of the failure. pending is the stream's own, kept
// from one write to the next for what the system cannot take in part (the
// start of a character that the end of a write cut, for a console).
int WriteStandard(StandardStream which, std::string& pending, const char* p, size_t n);

}  // namespace vesk::os
