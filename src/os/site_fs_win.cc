/*
 * Answers questions about files on Windows through handles and directory listings, giving kinds,
 * sizes, resolved paths and sorted tree walks. Stat and Lstat share one handle-based query and
 * differ in whether a final link is followed. Walk tidies the root and hands it to a recursive
 * lister, which classifies entries by the same attribute and reparse-tag rule as the handle query.
 * Paths are widened for each system call, and those returned are narrowed and given forward
 * slashes.
 */
#include "os/site_fs.h"

#include <algorithm>
#include <cerrno>

#include "os/wide_win.h"

namespace vesk::os {

namespace {

// Sharing everything, deletion included, keeps these short-lived handles from blocking another
// program's write, rename or delete.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Symbolic links and junctions are links; other reparse points (a cloud
// drive's placeholder, a deduplicated file) are the files they stand for,
// and a socket is neither file nor directory.
FileKind kindOf(DWORD attributes, DWORD reparseTag) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT) return FileKind::Link;
    if (reparseTag == IO_REPARSE_TAG_AF_UNIX) return FileKind::Other;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::Regular;
}

Result<FileInfo> infoAt(const std::string& op, const std::string& path, bool followLinks) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of its target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError(op, path, LastErrno());
  FileInfo info;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  const DWORD type = GetFileType(h);
  const bool ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                  GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
  // The error is read before CloseHandle, which may overwrite it.
  const int code = ok ? 0 : LastErrno();
  CloseHandle(h);
  // This comes before the check of ok, so a failed disk query on a device is no error: info goes
  // back with its defaults.
  if (type != FILE_TYPE_DISK) return info;  // a device, a pipe, a console
  if (!ok) return pathError(op, path, code);
  info.kind = kindOf(tag.FileAttributes, tag.ReparseTag);
  info.size = info.kind == FileKind::Directory ? 0 : static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  return info;
}

// Windows takes either separator; vesk's own paths, joined and compared
// with "/", read the same with it throughout.
std::string forwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// "\\?\C:\x" is "C:\x", "\\?\UNC\server\share" is "\\server\share".
std::wstring withoutLongPrefix(std::wstring path) {
  // The longer prefix is tested first, because it also starts with the four characters of the
  // shorter one, which would leave "UNC\server\share".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

Status walkDir(const std::string& dir, const std::string& rel,
               const std::function<Result<WalkStep>(const std::string&, const FileInfo&)>& fn) {
  struct entry {
    std::string name;
    FileInfo info;
  };
  // The whole directory is read and its handle closed before fn runs, so a deep walk holds no
  // search handle per level.
  std::vector<entry> entries;
  WIN32_FIND_DATAW found;
  // Listing gives each entry's kind and size, links not followed.
  HANDLE find = FindFirstFileExW(Widen(dir + "/*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A drive's root has no "." entry, so an empty one reports file-not-found; it counts as an
    // empty directory.
    if (code != ERROR_FILE_NOT_FOUND) return pathError("open", dir, ErrnoFromWin32(code));
  } else {
    do {
      std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      FileInfo info;
      info.kind = kindOf(found.dwFileAttributes, found.dwReserved0);
      // The high half is widened before the shift: high 1 and low 5 give 4294967301.
      info.size = info.kind == FileKind::Directory ? 0 : (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      entries.push_back(entry{Narrow(name), info});
    } while (FindNextFileW(find, &found));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return pathError("readdirent", dir, ErrnoFromWin32(code));
  }
  // Order is by name within one directory, not by full path: "a" and its contents come before
  // "a.txt", although "a.txt" sorts before "a/x".
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  for (const entry& e : entries) {
    std::string path = dir + "/" + e.name;
    std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
    auto step = fn(sub, e.info);
    if (!step) return step.error();
    // Links have a kind of their own and are not entered, so a link to a parent cannot cause a
    // loop.
    if (e.info.kind == FileKind::Directory && *step == WalkStep::Continue) {
      auto inner = walkDir(path, sub, fn);
      if (!inner) return inner;
    }
  }
  return Ok();
}

}  // namespace

Result<FileInfo> Lstat(const std::string& path) { return infoAt("lstat", path, false); }

Result<FileInfo> Stat(const std::string& path) { return infoAt("stat", path, true); }

Result<std::string> RealPath(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("lstat", path, LastErrno());
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  // On success n excludes the terminating zero; when the buffer is too small it includes it. A
  // path of 300 characters first gives 301, then 300 in a buffer of 301.
  if (n >= buf.size()) {
    buf.resize(n);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  const int code = n == 0 ? LastErrno() : 0;
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return pathError("lstat", path, code != 0 ? code : ENAMETOOLONG);
  buf.resize(n);
  // The prefix goes first, since it is matched with backslashes.
  return forwardSlashes(Narrow(withoutLongPrefix(std::move(buf))));
}

Result<std::string> Absolute(const std::string& path) {
  // Against the working directory (or the drive's own for "C:x"), with
  // "." and ".." taken out and links left alone.
  const std::wstring wide = Widen(path.empty() ? "." : path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return pathError("getwd", ".", LastErrno());
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
  // The result may outgrow the buffer if another thread changes the working directory between the
  // calls.
  if (n == 0 || n >= buf.size()) return pathError("getwd", ".", n == 0 ? LastErrno() : ENAMETOOLONG);
  buf.resize(n);
  std::string full = forwardSlashes(Narrow(buf));
  // A trailing separator is no part of the name ("C:/" keeps its own).
  while (full.size() > 3 && full.back() == '/') full.pop_back();
  return full;
}

Status Walk(const std::string& root,
            const std::function<Result<WalkStep>(const std::string& rel, const FileInfo& info)>& fn) {
  std::string dir = root;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir == "/" || dir == "\\") dir.clear();
  return walkDir(dir, "", fn);
}

}  // namespace vesk::os
