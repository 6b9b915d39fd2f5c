// The site commands' path resolution on POSIX; the walk and the file kinds
// are in site_fs.cc over the primitives of files_posix.cc.
#include "os/site_fs.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"

namespace vesk::os {

Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return pathError("lstat", path, errno);
  return std::string(buf);
}

Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanRootedPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return pathError("getwd", ".", errno);
  return CleanRootedPath(std::string(buf) + "/" + path);
}

}  // namespace vesk::os
