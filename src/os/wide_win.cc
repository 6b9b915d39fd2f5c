/*
 * Converts text between UTF-8 and UTF-16, builds command lines, turns Win32 error codes into errno
 * numbers and messages, and finds programs on disk. WindowsCommandLine widens each argument before
 * quoting it. ErrnoFromWin32 and ErrnoText share an encoding: the one adds kWin32ErrorBase to a
 * code without an errno number, the other takes it off again. LookPath reads the environment
 * through GetenvW, then tries names directory by directory. Nothing is kept between calls, so a
 * change to PATH or PATHEXT takes effect at the next lookup.
 */
#include "os/wide_win.h"

#include <cerrno>
#include <cstring>

namespace vesk::os {

std::wstring Widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only measures. As the length is given outright, the input needs no terminator
  // and n counts none, so the string is sized exactly.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring QuoteWindowsArgument(std::wstring_view arg) {
  // An empty argument must still get its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one
    // is doubled, and the quote itself escaped.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: the backslashes before it are doubled too.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring WindowsCommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) {
    // Empty only before the first argument, since even an empty argument adds two quotes.
    if (!line.empty()) line += L' ';
    line += QuoteWindowsArgument(Widen(a));
  }
  return line;
}

// Many codes share one errno number, so the original code can't be recovered from those. The
// default keeps it: 1460 becomes 1048576 + 1460 = 1050036.
int ErrnoFromWin32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DELETE_PENDING:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BAD_EXE_FORMAT:
      return ENOEXEC;
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return EIO;
    default:
      return kWin32ErrorBase + static_cast<int>(code);
  }
}

// Call it straight after the failure: another Win32 call in between may replace the thread's last
// error.
int LastErrno() { return ErrnoFromWin32(GetLastError()); }

std::string ErrnoText(int code) {
  // The C library of Windows words some of these otherwise; these are the
  // texts vesk shows on every system.
  switch (code) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EEXIST: return "File exists";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case ENOTEMPTY: return "Directory not empty";
    case ENOSPC: return "No space left on device";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case EINVAL: return "Invalid argument";
    case ENOMEM: return "Cannot allocate memory";
    case EROFS: return "Read-only file system";
    case EXDEV: return "Invalid cross-device link";
    case EBADF: return "Bad file descriptor";
    case EMFILE: return "Too many open files";
    case ELOOP: return "Too many levels of symbolic links";
    case ENOEXEC: return "Exec format error";
    case EBUSY: return "Device or resource busy";
    case EIO: return "Input/output error";
    default: break;
  }
  // Errno numbers without a fixed text above are left to the C library.
  if (code < kWin32ErrorBase) return std::strerror(code);
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of a pointer to a pointer; LocalFree releases it. IGNORE_INSERTS is needed because no
  // values are passed for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code - kWin32ErrorBase), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : "";
  if (buf != nullptr) LocalFree(buf);
  // System messages usually end in a full stop and a line break, so these are stripped in whatever
  // order they come.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code - kWin32ErrorBase);
  return text;
}

// --- finding a program ---

namespace {

// ASCII only, so the result doesn't depend on the locale.
wchar_t lowerASCII(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

// The endings PATHEXT names, lower case, each with its dot.
std::vector<std::wstring> executableEndings() {
  std::wstring list = GetenvW(L"PATHEXT");
  std::vector<std::wstring> exts;
  size_t start = 0;
  // The last entry has no semicolon after it: end is then the size, and start goes one past it,
  // which ends the loop. ".COM;;EXE" gives ".com" and ".exe"; the empty entry is dropped.
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring e = list.substr(start, end - start);
    for (auto& c : e) c = lowerASCII(c);
    if (!e.empty()) exts.push_back(e[0] == L'.' ? e : L"." + e);
    start = end + 1;
  }
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  return exts;
}

bool isFile(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A dot counts only after the last separator: C:\v1.2\tool has no ending.
bool hasEnding(std::wstring_view file) {
  size_t dot = file.rfind(L'.');
  if (dot == std::wstring_view::npos) return false;
  size_t sep = file.find_last_of(L":\\/");
  return sep == std::wstring_view::npos || sep < dot;
}

// The name as given when it has an ending and exists, else the first
// name with one of PATHEXT's endings added that exists.
std::wstring findExecutable(const std::wstring& file, const std::vector<std::wstring>& exts) {
  // A name that has an ending but doesn't exist still gets the others: python3.11 may be found as
  // python3.11.exe. A file without an ending is never returned.
  if (hasEnding(file) && isFile(file)) return file;
  for (const auto& e : exts) {
    if (isFile(file + e)) return file + e;
  }
  return {};
}

// PATH's directories: separated by ";", where a quoted part may hold one.
std::vector<std::wstring> searchPath() {
  std::wstring path = GetenvW(L"PATH");
  std::vector<std::wstring> dirs;
  std::wstring cur;
  bool quoted = false;
  for (wchar_t c : path) {
    if (c == L'"') {
      // The quotes themselves are dropped: C:\a;"C:\b;c" gives C:\a and C:\b;c.
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      dirs.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // An unset PATH yields one empty entry, which LookPath skips as not absolute.
  dirs.push_back(std::move(cur));
  return dirs;
}

}  // namespace

std::wstring GetenvW(const wchar_t* name) {
  // This size includes the terminator, while the second call's result doesn't, hence the resize. A
  // variable set to nothing reads the same as an unset one.
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = ::GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

bool EndsWithFold(std::wstring_view s, std::wstring_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); i++) {
    if (lowerASCII(s[s.size() - suffix.size() + i]) != lowerASCII(suffix[i])) return false;
  }
  return true;
}

bool IsAbsolutePath(std::wstring_view p) {
  // C:x fails here, being relative to the drive's current directory, and \x fails below, being
  // relative to the current drive.
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

// PATH entries that are relative are skipped: they name the working
// directory too.
std::wstring LookPath(const std::wstring& program) {
  auto exts = executableEndings();
  // The colon counts as a path too, so C:tool is not looked for in PATH.
  if (program.find_first_of(L":\\/") != std::wstring::npos) return findExecutable(program, exts);
  for (const auto& dir : searchPath()) {
    if (!IsAbsolutePath(dir)) continue;
    std::wstring base = dir;
    // IsAbsolutePath has ruled out an empty string, so back() is valid.
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    // Every ending is tried in one directory before the next, so PATH's order outweighs PATHEXT's.
    std::wstring found = findExecutable(base + program, exts);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace vesk::os
