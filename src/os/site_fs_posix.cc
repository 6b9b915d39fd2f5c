/*
 * Reports file kinds, sizes and paths through POSIX calls, turning a failed call's errno into a
 * pathError that names the path. The walk recurses with two paths side by side: the one it opens
 * and the one relative to the root that the callback sees. The walk and Lstat describe a link
 * itself, while Stat describes its target.
 */
#include "os/site_fs.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/strings.h"

namespace vesk::os {

namespace {

// A mode that matches none of the three tests, such as a FIFO's, keeps the default kind Other.
FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::Link;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

Status walkDir(const std::string& dir, const std::string& rel,
               const std::function<Result<WalkStep>(const std::string&, const FileInfo&)>& fn) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return pathError("open", dir, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, so errno is cleared before each call to
  // tell them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved first, since closedir may overwrite errno.
  int code = errno;
  ::closedir(d);
  if (code != 0) return pathError("readdirent", dir, code);
  // Sorted within one directory, not by whole path: "a/y" comes before "a.txt", although '.' is
  // less than '/'.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
    FileInfo info = infoOf(st);
    auto step = fn(sub, info);
    if (!step) return step.error();
    // A link to a directory has kind Link, so it is never entered and cannot cause a loop.
    if (info.kind == FileKind::Directory && *step == WalkStep::Continue) {
      auto inner = walkDir(path, sub, fn);
      if (!inner) return inner;
    }
  }
  return Ok();
}

}  // namespace

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  return infoOf(st);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  return infoOf(st);
}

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

Status Walk(const std::string& root,
            const std::function<Result<WalkStep>(const std::string& rel, const FileInfo& info)>& fn) {
  return walkDir(root == "/" ? "" : root, "", fn);
}

}  // namespace vesk::os
