// The primitives of os/internal/files_sys.h on Windows: handles, a share
// mode without deletion as the mark of a live writer, and a byte lock as
// that of a lock file's holder.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "os/internal/files_sys.h"
#include "os/temp_names.h"
#include "os/wide_win.h"

namespace vesk::os::sys {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(const File& f) { return reinterpret_cast<HANDLE>(f.Native()); }

int fromHandle(HANDLE h, File& out) {
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  out = File(reinterpret_cast<intptr_t>(h));
  return 0;
}

// 100-nanosecond ticks since 1601 as seconds and nanoseconds since 1970.
void unixTime(uint64_t ticks, int64_t& sec, int64_t& nsec) {
  const int64_t t = static_cast<int64_t>(ticks) - 116444736000000000LL;
  sec = t / 10000000;
  nsec = (t % 10000000) * 100;
  if (nsec < 0) sec--, nsec += 1000000000;
}

uint64_t ticksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The volume's serial number and the file's index stand for device and
// inode; the change time of NTFS (which no program sets back through the
// usual calls) for the status-change time.
bool stampOfHandle(HANDLE h, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(h, &bi)) return false;
  stamp.device = bi.dwVolumeSerialNumber;
  stamp.inode = (uint64_t(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  stamp.size = (uint64_t(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  unixTime(ticksOf(bi.ftLastWriteTime), stamp.mtimeSec, stamp.mtimeNsec);
  FILE_BASIC_INFO basic{};
  uint64_t change = 0;
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) change = uint64_t(basic.ChangeTime.QuadPart);
  if (change == 0) change = ticksOf(bi.ftLastWriteTime);
  unixTime(change, stamp.ctimeSec, stamp.ctimeNsec);
  return true;
}

bool notFound(DWORD code) { return ErrnoFromWin32(code) == ENOENT; }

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

// Owner-only (no bit for group or others in mode): a protected DACL that
// grants the current user alone, inherited by what a directory holds. A
// file under the user's profile would get the profile's inherited ACL,
// which usually admits only the user, SYSTEM and the administrators, but a
// directory named by VESK_CONFIG_DIR (or a profile moved elsewhere) may
// admit anybody: the credentials must not depend on it.
class ownerOnly {
 public:
  ownerOnly(unsigned mode, bool directory) {
    if ((mode & 077) != 0) return;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    const DWORD inherit = directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    sa_ = SECURITY_ATTRIBUTES{sizeof sa_, &sd_, FALSE};
    ready_ = true;
  }
  ownerOnly(const ownerOnly&) = delete;
  ownerOnly& operator=(const ownerOnly&) = delete;
  // Null for a mode that others may read: the directory's inherited ACL.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &sa_ : nullptr; }
  // Owner-only was asked for but cannot be had: creating the file with a
  // wider ACL would be worse than failing.
  bool failed(unsigned mode) const { return (mode & 077) == 0 && !ready_; }

 private:
  std::vector<BYTE> user_, acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
  bool ready_ = false;
};

// Deletes the file that h is open on (with DELETE access), whatever its
// name leads to by now. The name goes at once, as on other systems, where
// the file system can (NTFS since Windows 10 1709); elsewhere it stays,
// unusable, until every handle to the file is closed.
bool deleteByHandle(HANDLE h) {
  // FileDispositionInfoEx and its flags, which mingw-w64 declares only for
  // builds that require a later Windows 10.
  constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1, kPosixSemantics = 0x2;
  DWORD flags = kDelete | kPosixSemantics;
  if (SetFileInformationByHandle(h, kDispositionEx, &flags, sizeof flags)) return true;
  FILE_DISPOSITION_INFO del{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del) != 0;
}

DWORD renameByHandle(HANDLE h, const std::wstring& to);
std::wstring fullPath(const std::string& path);

// Removes the lock file that h is open on (with DELETE access) from path:
// renamed away first, so that the name is free at once even where a
// deleted file keeps its name while anybody has it open (which, with
// waiters looking at it every few milliseconds, could be for ever).
bool removeLock(HANDLE h, const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const bool moved = renameByHandle(h, fullPath(dir + "." + base + randomSuffix())) == ERROR_SUCCESS;
  return deleteByHandle(h) || moved;
}

// A read-only view of the whole file behind h; null when it cannot be had.
std::shared_ptr<const void> mapView(HANDLE h, size_t size) {
  HANDLE section = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return nullptr;
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
  // The view keeps the section, and the section the file, for as long as
  // it lives.
  CloseHandle(section);
  if (view == nullptr) return nullptr;
  return std::shared_ptr<const void>(view, [](const void* p) { UnmapViewOfFile(p); });
}

// Whether a temporary file of path's writers is there: the one a writer
// is filling, or the old file that a commit moved aside for a moment.
bool writerFilesBeside(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(Widen(dir + "." + base + std::string(kTempMark) + "*").c_str(), FindExInfoBasic,
                                 &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    any = isTempName(Narrow(found.cFileName));
  } while (!any && FindNextFileW(find, &found));
  FindClose(find);
  return any;
}

// Files are opened sharing everything, deletion included: a file that
// vesk reads must not keep another vesk from replacing it. A commit that
// finds its target busy moves the old file aside before the new one takes
// its name (RenameOpen, below), so for a moment the name is missing: a
// reader that finds no file while a writer's file is beside it waits for
// that moment to pass rather than take the file for gone (a sign-in for
// none).
HANDLE openForReading(const std::string& path) {
  const std::wstring wide = Widen(path);
  for (int attempt = 0;; ++attempt) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD code = GetLastError();
    const bool wait = attempt < 100 && notFound(code) && writerFilesBeside(path);
    SetLastError(code);
    if (!wait) return h;
    Sleep(2);
  }
}

// The target is open without shared deletion (a virus scanner, an indexer,
// an editor) or mapped by another vesk: it cannot be replaced this moment.
bool busy(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_USER_MAPPED_FILE;
}

// Renames the file that h is open on (with DELETE access) to the absolute
// path to, replacing what is there: the file renamed is the writer's own,
// whatever happened to its name meanwhile.
DWORD renameByHandle(HANDLE h, const std::wstring& to) {
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + (to.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), info->FileName);
  info->FileName[to.size()] = L'\0';
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) ? ERROR_SUCCESS
                                                                                                : GetLastError();
}

std::wstring fullPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return wide;
  buf.resize(n);
  return buf;
}

// The byte a holder locks: beyond the end of the (empty) file, which
// Windows allows.
bool lockFirstByte(HANDLE h, DWORD& code) {
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  code = GetLastError();
  return false;
}

// Whether f and g are open on the same file.
bool sameFile(HANDLE f, HANDLE g) {
  BY_HANDLE_FILE_INFORMATION a, b;
  return GetFileInformationByHandle(f, &a) && GetFileInformationByHandle(g, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

int File::Close() {
  if (native_ == kNone) return 0;
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(native_, kNone));
  return CloseHandle(h) ? 0 : LastErrno();
}

std::string_view Separators() { return "/\\"; }

bool IsVolume(std::string_view path) { return path.size() == 2 && path[1] == ':'; }

int OpenForReading(const std::string& path, File& out) { return fromHandle(openForReading(path), out); }

int Describe(const File& f, FileKind& kind, FileStamp& stamp) {
  HANDLE h = handleOf(f);
  // A pipe, a console or a device such as NUL is no regular file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    kind = FileKind::Other;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION bi;
  if (!stampOfHandle(h, stamp) || !GetFileInformationByHandle(h, &bi)) return LastErrno();
  kind = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::Regular;
  return 0;
}

int64_t ReadSome(const File& f, char* to, size_t n) {
  DWORD got = 0;
  if (!ReadFile(handleOf(f), to, static_cast<DWORD>(std::min(n, size_t(1) << 30)), &got, nullptr)) return -LastErrno();
  return got;
}

std::shared_ptr<const void> Map(const File& f, size_t size) { return mapView(handleOf(f), size); }

int StampAt(const std::string& path, FileStamp& stamp) {
  File named;
  if (int code = fromHandle(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                            named);
      code != 0) {
    return code;
  }
  return stampOfHandle(handleOf(named), stamp) ? 0 : LastErrno();
}

// --- directories ---

int KindAt(const std::string& path, FileKind& kind) {
  const DWORD a = GetFileAttributesW(Widen(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return LastErrno();
  kind = (a & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::Regular;
  return 0;
}

int MakeDir(const std::string& path, unsigned mode) {
  ownerOnly security(mode, true);
  if (security.failed(mode)) return LastErrno();
  return CreateDirectoryW(Widen(path).c_str(), security.attributes()) ? 0 : LastErrno();
}

Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
  std::vector<DirEntry> entries;
  WIN32_FIND_DATAW found;
  // The listing gives each entry's kind and size, links not followed.
  HANDLE find = FindFirstFileExW(Widen(dir + (separated ? "*" : "/*")).c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return pathError("open", dir, ErrnoFromWin32(code));
    return entries;
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FileInfo info;
    info.kind = kindOf(found.dwFileAttributes, found.dwReserved0);
    info.size = info.kind == FileKind::Directory ? 0 : (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entries.push_back(DirEntry{Narrow(name), info});
  } while (FindNextFileW(find, &found));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return pathError("readdirent", dir, ErrnoFromWin32(code));
  return entries;
}

int InfoAt(const std::string& path, bool follow, FileInfo& info) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  File f;
  if (int code = fromHandle(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        flags, nullptr),
                            f);
      code != 0) {
    return code;
  }
  HANDLE h = handleOf(f);
  info = FileInfo{};
  // A device, a pipe, a console.
  if (GetFileType(h) != FILE_TYPE_DISK) return 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return LastErrno();
  }
  info.kind = kindOf(tag.FileAttributes, tag.ReparseTag);
  info.size = info.kind == FileKind::Directory ? 0 : static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  return 0;
}

// --- the atomic writer's temporary files ---

int CanCreateWithMode(unsigned mode) {
  ownerOnly security(mode, false);
  return security.failed(mode) ? LastErrno() : 0;
}

int CreateTemp(const std::string& name, unsigned mode, File& out) {
  ownerOnly security(mode, false);
  if (security.failed(mode)) return LastErrno();
  // Not sharing deletion is the mark that tells cleaners its writer is
  // alive (and DELETE access lets the writer remove exactly this file).
  return fromHandle(CreateFileW(Widen(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, security.attributes(),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                    out);
}

// Marked from its creation on: no cleaner can have had it.
bool MarkWriterAlive(const File&, const std::string&) { return true; }

// The ACL was set at creation.
int SetMode(const File&, unsigned) { return 0; }

int64_t WriteSome(const File& f, const char* from, size_t n) {
  DWORD put = 0;
  const DWORD chunk = n > (size_t(1) << 30) ? DWORD(1) << 30 : static_cast<DWORD>(n);
  if (!::WriteFile(handleOf(f), from, chunk, &put, nullptr)) return -LastErrno();
  return put;
}

int Rewind(const File& f) { return SetFilePointerEx(handleOf(f), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ? 0 : LastErrno(); }

int TruncateHere(const File& f) { return SetEndOfFile(handleOf(f)) ? 0 : LastErrno(); }

bool RestrictModeAt(const std::string&, unsigned) { return false; }

int Sync(const File& f) { return FlushFileBuffers(handleOf(f)) ? 0 : LastErrno(); }

// Through the handle, which shares no deletion, so that the writer's mark
// holds across the rename.
int RenameOpen(const File& f, const std::string&, const std::string& target) {
  HANDLE h = handleOf(f);
  const size_t slash = target.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::wstring to = fullPath(target);
  // A directory is never replaced (and never moved aside below).
  if (const DWORD a = GetFileAttributesW(to.c_str()); a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    return EISDIR;
  }
  // A mapped file cannot be replaced but can be renamed: it moves aside
  // under a temporary name, which a later writer removes once nobody maps
  // it any more, and the new file takes its place. For that moment the
  // name is missing, which readers take as no file.
  auto moveAside = [&]() -> DWORD {
    const std::wstring aside = fullPath(dir + "." + base + randomSuffix());
    if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return GetLastError();
    const DWORD renamed = renameByHandle(h, to);
    if (renamed == ERROR_SUCCESS) {
      (void)DeleteFileW(aside.c_str());
    } else {
      (void)MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    return renamed;
  };
  DWORD code = ERROR_SUCCESS;
  // Retried for a while: what keeps the target is mostly gone within
  // moments (a scanner's look at a new file, which also keeps it from
  // being moved aside).
  for (DWORD wait = 1; wait <= 512; wait *= 2) {
    code = renameByHandle(h, to);
    if (code == ERROR_SUCCESS || !busy(code)) break;
    if (moveAside() == ERROR_SUCCESS) {
      code = ERROR_SUCCESS;
      break;
    }
    Sleep(wait);
  }
  return code == ERROR_SUCCESS ? 0 : ErrnoFromWin32(code);
}

// As MOVEFILE_WRITE_THROUGH would.
void SyncRename(const File& f, const std::string&) { (void)FlushFileBuffers(handleOf(f)); }

// Through the handle, which can only be this file.
void RemoveOwnTemp(const File& f, const std::string&) { (void)deleteByHandle(handleOf(f)); }

bool OpenAbandonedTemp(const std::string& path, File& out) {
  // A live writer shares no deletion: opening for it fails, and so it
  // does for a file that is not ours to remove.
  File f;
  if (fromHandle(CreateFileW(Widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                 f) != 0) {
    return false;
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handleOf(f), FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return false;
  }
  out = std::move(f);
  return true;
}

// Held without shared deletion, the file cannot have been renamed since
// it was opened by path. Fails while another vesk still maps a file moved
// aside by a commit (RenameOpen); a later writer takes it.
void RemoveAbandonedTemp(const File& f, const std::string&) { (void)deleteByHandle(handleOf(f)); }

// --- lock files ---

int CreateLock(const std::string& path, File& out) {
  ownerOnly security(0600, false);
  if (security.failed(0600)) return LastErrno();
  // Shared entirely, so that a waiter can judge it and remove it once stale;
  // without DELETE access, which would keep out whoever opens it without
  // sharing deletion (most programs).
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security.attributes(),
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A file being deleted by its holder still has its name for a moment,
    // and cannot be created anew until it is gone: as good as existing.
    if ((code == ERROR_ACCESS_DENIED || code == ERROR_DELETE_PENDING) &&
        GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return EEXIST;
    }
    return ErrnoFromWin32(code);
  }
  return fromHandle(h, out);
}

void MarkHolderAlive(const File& f) {
  // A waiter judging the new file holds the lock for a moment: without
  // it, this holder would count as gone once the file is past its first
  // moment.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 1000 && !lockFirstByte(handleOf(f), code) && code == ERROR_LOCK_VIOLATION;
       ++attempt) {
    Sleep(1);
  }
}

int Touch(const File& f) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(handleOf(f), nullptr, nullptr, &now) ? 0 : LastErrno();
}

bool IsLink(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveLink(const std::string& path) {
  const std::wstring wpath = Widen(path);
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return RemoveDirectoryW(wpath.c_str()) != 0;
  return DeleteFileW(wpath.c_str()) != 0;
}

bool RemovePath(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

int OpenLockToJudge(const std::string& path, File& out) {
  return fromHandle(CreateFileW(Widen(path).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                    out);
}

bool BeingRemoved(const File& f) {
  FILE_STANDARD_INFO standard{};
  return GetFileInformationByHandleEx(handleOf(f), FileStandardInfo, &standard, sizeof standard) &&
         standard.DeletePending;
}

HolderLock TryLockHolder(const File& f) {
  DWORD code = ERROR_SUCCESS;
  if (lockFirstByte(handleOf(f), code)) return HolderLock::Taken;
  return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? HolderLock::Held : HolderLock::Unsupported;
}

// Through the handle: exactly the file judged, never a newer one that
// took the name meanwhile.
bool RemoveJudgedLock(const File& f, const std::string& path) { return removeLock(handleOf(f), path); }

void RemoveOwnLock(const File& f, const std::string& path) {
  // Deleted through a handle found to be on ours, so no newer file can
  // take its place in between; the byte lock drops after the name is gone.
  File named;
  if (fromHandle(CreateFileW(Widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                 named) != 0) {
    return;
  }
  if (sameFile(handleOf(f), handleOf(named))) (void)removeLock(handleOf(named), path);
}

}  // namespace vesk::os::sys
