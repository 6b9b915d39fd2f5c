// The file system as the site commands need it beside files.h: file kinds
// with and without following links, link resolution, and a walk that never
// follows a link and can leave out a whole directory (a site's .git).
// Failures are the PathError of files.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/files.h"

namespace vesk::os {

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

}  // namespace vesk::os
