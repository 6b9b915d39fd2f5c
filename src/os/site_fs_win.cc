// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include "os/site_fs.h"
#include "os/stub_win.h"

namespace vesk::os {

Result<FileInfo> Lstat(const std::string&) { return errUnsupported; }
Result<FileInfo> Stat(const std::string&) { return errUnsupported; }
Result<std::string> RealPath(const std::string&) { return errUnsupported; }
Result<std::string> Absolute(const std::string&) { return errUnsupported; }
Status Walk(const std::string&, const std::function<Result<WalkStep>(const std::string&, const FileInfo&)>&) {
  return errUnsupported;
}

}  // namespace vesk::os
