// The process's standard streams as vesk uses them: descriptors 0 to 2
// made safe to use, and standard output as a stream that remembers why a
// write failed, so that a full disk is reported rather than taken for
// success.
#pragma once
#include <memory>
#include <ostream>

#include "base/result.h"

namespace vesk::os {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed: a file
// that vesk opens later would otherwise become "standard input" (where
// `--input -` would read it) or receive its output.
void OpenClosedStandardStreams();

// A buffered stream on descriptor fd that keeps the first failure to write.
class OutputStream {
 public:
  explicit OutputStream(int fd);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  std::ostream& Stream();
  // Ok, or the first failed write ("no space left on device"). A reader
  // that closed its end of a pipe has had what it wanted: that is no
  // failure.
  Status Fault() const;

 private:
  class buffer;
  std::unique_ptr<buffer> buf_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace vesk::os
