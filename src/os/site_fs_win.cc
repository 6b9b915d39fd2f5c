// The site commands' path resolution on Windows; the walk and the file
// kinds are in site_fs.cc over the primitives of files_win.cc.
#include "os/site_fs.h"

#include <algorithm>
#include <cerrno>

#include "os/wide_win.h"

namespace vesk::os {

namespace {

// Sharing everything, deletion included, keeps these short-lived handles from blocking another
// program's write, rename or delete.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

}  // namespace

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

}  // namespace vesk::os
