// The few calls of each system that the file operations of files.h are
// built from: files.cc holds every rule (what counts as changed, how far a
// read may grow, when a file is abandoned) over these, and files_posix.cc
// and files_win.cc hold the system calls and nothing to decide. Failures
// are errno numbers (Win32 codes mapped as wide_win.h does), which the
// rules turn into PathErrors naming the operation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "os/files.h"

namespace vesk::os::sys {

// An open file: a descriptor, or a HANDLE; closed with its owner.
class File {
 public:
  File() = default;
  explicit File(intptr_t native) : native_(native) {}
  File(File&& o) noexcept : native_(std::exchange(o.native_, kNone)) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      (void)Close();
      native_ = std::exchange(o.native_, kNone);
    }
    return *this;
  }
  ~File() { (void)Close(); }
  bool IsOpen() const { return native_ != kNone; }
  intptr_t Native() const { return native_; }
  // 0, or the errno of a failed close; the file is closed either way.
  int Close();

 private:
  // -1 is both "no descriptor" and INVALID_HANDLE_VALUE.
  static constexpr intptr_t kNone = -1;
  intptr_t native_ = kNone;
};

enum class Kind { Regular, Directory, Other };  // Other: a pipe, a device, a console

// Opens path for reading, following links, without waiting for a FIFO's
// writer, and sharing everything on Windows (a reader must not keep
// another vesk from replacing the file).
int OpenForReading(const std::string& path, File& out);
// What the open file is and its stamp now.
int Describe(const File& f, Kind& kind, FileStamp& stamp);
// Reads up to n bytes at the file's position (a signal's interruption is
// retried): the count, 0 at the end, or -errno.
int64_t ReadSome(const File& f, char* to, size_t n);

}  // namespace vesk::os::sys
