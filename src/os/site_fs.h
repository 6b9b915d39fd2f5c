// The file system as the site commands need it: file kinds without
// following links, link resolution, a directory walk that never follows
// a link, whole-file reads, and a file written in pieces that replaces its
// target only once it is complete.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::os {

// A failed system call on a path: "open site/a.css: permission denied".
struct FileError {
  std::string op;
  std::string path;
  int code = 0;  // errno
  std::string Text() const;
  bool NotExist() const;
};

enum class FileKind { Regular, Directory, Link, Other };  // Other: a device, pipe or socket

struct FileInfo {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
};

// The entry itself, a link included ("lstat").
Result<FileInfo> Lstat(const std::string& path);
// What the path leads to, through every link ("stat").
Result<FileInfo> Stat(const std::string& path);
// The absolute path with every link resolved and no "." or ".." left.
Result<std::string> RealPath(const std::string& path);
// The absolute form of path against the process's working directory,
// cleaned, without resolving links.
Result<std::string> Absolute(const std::string& path);

// What a walk callback wants next.
enum class WalkStep { Continue, SkipDir };

// Calls fn for every entry under root (root itself excluded), in lexical
// order of names, depth first; a link is reported as a link and never
// entered. `rel` uses "/" between parts. A directory that cannot be read,
// or an error from fn, ends the walk with that error.
Status Walk(const std::string& root,
            const std::function<Result<WalkStep>(const std::string& rel, const FileInfo& info)>& fn);

// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);

// A file written piece by piece into a temporary file beside its target
// ("." + base name + "." + a random suffix) and renamed over the target by
// Commit, so a cut, a full disk or an interrupt leaves any earlier file of
// that name as it was. Destroyed without Commit, it removes the temporary.
class AtomicFile {
 public:
  // mode: the new file's permissions, narrowed by the umask as open(2) does.
  static Result<std::unique_ptr<AtomicFile>> Create(const std::string& target, int mode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status Write(std::string_view data);
  // Closes and renames over the target. durable: flush to disk first, so a
  // power loss right after cannot leave an empty file in the target's place.
  Status Commit(bool durable);
  const std::string& TempPath() const { return temp_; }

 private:
  AtomicFile(int fd, std::string temp, std::string target) : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

}  // namespace vesk::os
