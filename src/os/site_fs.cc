// The walk of the site commands, written once over the listing and lstat
// of os/internal/files_sys.h: lexical order, depth first, links reported
// and never entered.
#include "os/site_fs.h"

#include <algorithm>

#include "os/internal/files_sys.h"

namespace vesk::os {

namespace {

using walkFn = std::function<Result<WalkStep>(const std::string&, const FileInfo&)>;

Status walkDir(const std::string& dir, const std::string& rel, const walkFn& fn) {
  VESK_ASSIGN_OR_RETURN(std::vector<sys::DirEntry> entries, sys::ListDir(dir));
  std::sort(entries.begin(), entries.end(),
            [](const sys::DirEntry& a, const sys::DirEntry& b) { return a.name < b.name; });
  for (const sys::DirEntry& e : entries) {
    std::string path = dir + "/" + e.name;
    std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
    // Looked at only now where the listing did not tell: an entry gone
    // meanwhile fails after those before it.
    FileInfo info;
    if (e.info) {
      info = *e.info;
    } else {
      VESK_ASSIGN_OR_RETURN(info, Lstat(path));
    }
    auto step = fn(sub, info);
    if (!step) return step.error();
    if (info.kind == FileKind::Directory && *step == WalkStep::Continue) {
      auto inner = walkDir(path, sub, fn);
      if (!inner) return inner;
    }
  }
  return Ok();
}

}  // namespace

Result<FileInfo> Lstat(const std::string& path) {
  FileInfo info;
  if (int code = sys::InfoAt(path, false, info); code != 0) return pathError("lstat", path, code);
  return info;
}

Result<FileInfo> Stat(const std::string& path) {
  FileInfo info;
  if (int code = sys::InfoAt(path, true, info); code != 0) return pathError("stat", path, code);
  return info;
}

Status Walk(const std::string& root, const walkFn& fn) {
  const std::string_view seps = sys::Separators();
  std::string dir = root;
  while (dir.size() > 1 && seps.find(dir.back()) != std::string_view::npos) dir.pop_back();
  // The root's entries are "/name".
  if (dir.size() == 1 && seps.find(dir[0]) != std::string_view::npos) dir.clear();
  return walkDir(dir, "", fn);
}

}  // namespace vesk::os
