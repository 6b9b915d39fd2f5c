#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/internal/file_seams.h"
#include "os/internal/files_sys.h"
#include "os/temp_names.h"
#include "os/wide_win.h"

namespace vesk::os {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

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

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

bool isDir(const std::string& path) {
  const DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

using SysClock = std::chrono::system_clock;

bool olderThan(const FILETIME& written, std::chrono::milliseconds age) {
  int64_t sec, nsec;
  unixTime(ticksOf(written), sec, nsec);
  auto mtime = SysClock::time_point(
      std::chrono::duration_cast<SysClock::duration>(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
  return SysClock::now() - mtime > age;
}

}  // namespace

// A writer holds its temporary file open without sharing deletion from the
// moment it exists until it has renamed it (the rename goes through that
// same handle), and the system closes the handle when the writer dies: a
// temporary file that can be opened for deletion was therefore abandoned.
void RemoveAbandonedTemporaryFiles(const std::string& dir) {
  std::string prefix = dir;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(Widen(prefix + "*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Narrow(found.cFileName);
    if (!isTempName(name) || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      continue;
    }
    HANDLE h = CreateFileW(Widen(prefix + name).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;  // a live writer's, or not ours to remove
    // Fails while another vesk still maps a file moved aside by a commit
    // (below); a later writer takes it.
    (void)deleteByHandle(h);
    CloseHandle(h);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

Result<std::optional<FileStamp>> Stamp(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (notFound(code)) return std::optional<FileStamp>();
    return pathError("stat", path, ErrnoFromWin32(code));
  }
  FileStamp stamp;
  const bool ok = stampOfHandle(h, stamp);
  const int code = ok ? 0 : LastErrno();
  CloseHandle(h);
  if (!ok) return pathError("stat", path, code);
  return std::optional<FileStamp>(stamp);
}

namespace {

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
  const size_t slash = lastSeparator(path);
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
// its name (Commit, below), so for a moment the name is missing: a reader
// that finds no file while a writer's file is beside it waits for that
// moment to pass rather than take the file for gone (a sign-in for none).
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

}  // namespace

namespace sys {

namespace {

HANDLE handleOf(const File& f) { return reinterpret_cast<HANDLE>(f.Native()); }

}  // namespace

int File::Close() {
  if (native_ == kNone) return 0;
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(native_, kNone));
  return CloseHandle(h) ? 0 : LastErrno();
}

int OpenForReading(const std::string& path, File& out) {
  HANDLE h = openForReading(path);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  out = File(reinterpret_cast<intptr_t>(h));
  return 0;
}

int Describe(const File& f, Kind& kind, FileStamp& stamp) {
  HANDLE h = handleOf(f);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    kind = Kind::Other;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION bi;
  if (!stampOfHandle(h, stamp) || !GetFileInformationByHandle(h, &bi)) return LastErrno();
  kind = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::Regular;
  return 0;
}

int64_t ReadSome(const File& f, char* to, size_t n) {
  DWORD got = 0;
  if (!ReadFile(handleOf(f), to, static_cast<DWORD>(std::min(n, size_t(1) << 30)), &got, nullptr)) return -LastErrno();
  return got;
}

}  // namespace sys

Result<std::optional<FileBytes>> ReadBytes(const std::string& path, size_t mapFrom, size_t limit) {
  HANDLE h = openForReading(path);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (notFound(code)) return std::optional<FileBytes>();
    return pathError("open", path, ErrnoFromWin32(code));
  }
  auto fail = [&](const char* op) {
    int code = LastErrno();
    CloseHandle(h);
    return pathError(op, path, code);
  };
  auto refuse = [&](std::string why) {
    CloseHandle(h);
    return Error::New(path + " " + why);
  };
  // A pipe, a console or a device such as NUL is no regular file.
  if (GetFileType(h) != FILE_TYPE_DISK) return refuse("is not a regular file");
  FileStamp stamp;
  if (!stampOfHandle(h, stamp)) return fail("stat");
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(h, &bi)) return fail("stat");
  if (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    return pathError("read", path, EISDIR);
  }
  auto tooLarge = [&] { return refuse("is larger than " + std::to_string(limit) + " bytes"); };
  if (stamp.size > limit) return tooLarge();
  const size_t size = size_t(stamp.size);
  if (size >= mapFrom && size > 0) {
    if (auto view = mapView(h, size)) {
      CloseHandle(h);
      std::string_view data(static_cast<const char*>(view.get()), size);
      return std::optional<FileBytes>(FileBytes{data, std::move(view), stamp});
    }
  }
  auto s = std::make_shared<std::string>();
  s->resize(size);
  size_t got = 0;
  for (;;) {
    if (got == s->size()) {  // grown since it was measured: on up to the limit and a byte past it
      if (s->size() > limit) return tooLarge();
      s->resize(std::min(s->size() + 65536, limit == SIZE_MAX ? SIZE_MAX : limit + 1));
    }
    const size_t want = std::min(s->size() - got, size_t(1) << 30);
    DWORD n = 0;
    if (!ReadFile(h, s->data() + got, static_cast<DWORD>(want), &n, nullptr)) return fail("read");
    if (n == 0) break;
    got += n;
  }
  CloseHandle(h);
  s->resize(got);
  std::string_view data(*s);
  return std::optional<FileBytes>(FileBytes{data, std::move(s), stamp});
}

std::optional<FileBytes> MapFile(const std::string& path, size_t minSize) {
  HANDLE h = openForReading(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FileStamp stamp;
  BY_HANDLE_FILE_INFORMATION bi;
  std::shared_ptr<const void> view;
  if (GetFileType(h) == FILE_TYPE_DISK && stampOfHandle(h, stamp) && GetFileInformationByHandle(h, &bi) &&
      !(bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && stamp.size >= minSize && stamp.size > 0) {
    view = mapView(h, size_t(stamp.size));
  }
  CloseHandle(h);
  if (!view) return std::nullopt;
  std::string_view data(static_cast<const char*>(view.get()), size_t(stamp.size));
  return FileBytes{data, std::move(view), stamp};
}

Status MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return Ok();
  if (const DWORD a = attributesOf(dir); a != INVALID_FILE_ATTRIBUTES) {
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return pathError("mkdir", dir, ENOTDIR);
    return Ok();
  }
  const size_t end = dir.find_last_not_of("/\\");
  if (end == std::string::npos) return Ok();  // a root exists
  // "C:" and "C:\" exist when the drive does.
  if (end == 1 && dir[1] == ':') return Ok();
  const size_t slash = dir.find_last_of("/\\", end);
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = dir.substr(0, slash);
    if (!(parent.size() == 2 && parent[1] == ':')) VESK_RETURN_IF_ERROR(MakeDirs(parent, mode));
  }
  ownerOnly security(mode, true);
  if (security.failed(mode)) return pathError("mkdir", dir, LastErrno());
  if (!CreateDirectoryW(Widen(dir).c_str(), security.attributes())) {
    const DWORD code = GetLastError();
    // Made by someone else meanwhile is as good as made here.
    if ((code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) && isDir(dir)) return Ok();
    return pathError("mkdir", dir, ErrnoFromWin32(code));
  }
  return Ok();
}

// --- atomic replacement ---

struct AtomicWriter::State {
  std::string target;
  std::string dir;   // with its trailing separator, or empty for the working directory
  std::string base;  // the target's own name
  std::string name;  // the temporary file; empty once renamed
  HANDLE h = INVALID_HANDLE_VALUE;

  ~State() {
    if (h == INVALID_HANDLE_VALUE) return;
    // Not renamed: deleted through the handle, which can only be this file.
    if (!name.empty()) (void)deleteByHandle(h);
    CloseHandle(h);
  }
};

AtomicWriter::AtomicWriter(AtomicWriter&&) noexcept = default;
AtomicWriter& AtomicWriter::operator=(AtomicWriter&&) noexcept = default;
AtomicWriter::~AtomicWriter() = default;

Result<AtomicWriter> AtomicWriter::Create(const std::string& path, unsigned mode) {
  auto s = std::make_unique<State>();
  s->target = path;
  const size_t slash = lastSeparator(path);
  s->dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  s->base = slash == std::string::npos ? path : path.substr(slash + 1);
  RemoveAbandonedTemporaryFiles(s->dir);
  ownerOnly security(mode, false);
  if (security.failed(mode)) return pathError("open", s->dir + "." + s->base + ".*", LastErrno());
  for (int attempt = 0; attempt < 100 && s->h == INVALID_HANDLE_VALUE; ++attempt) {
    std::string name = s->dir + "." + s->base + randomSuffix();
    // Not sharing deletion tells cleaners that its writer is alive (and
    // DELETE access lets the writer remove exactly this file).
    HANDLE h = CreateFileW(Widen(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, security.attributes(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return pathError("open", name, ErrnoFromWin32(code));
      continue;
    }
    s->h = h;
    s->name = std::move(name);
  }
  if (s->h == INVALID_HANDLE_VALUE) return pathError("open", s->dir + "." + s->base + ".*", EEXIST);
  AtomicWriter w;
  w.s_ = std::move(s);
  return w;
}

Status AtomicWriter::Write(std::string_view data) {
  assert(s_ && s_->h != INVALID_HANDLE_VALUE);
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = data.size() > (size_t(1) << 30) ? DWORD(1) << 30 : static_cast<DWORD>(data.size());
    if (!::WriteFile(s_->h, data.data(), chunk, &n, nullptr)) return pathError("write", s_->name, LastErrno());
    data.remove_prefix(n);
  }
  return Ok();
}

namespace {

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

}  // namespace

Status AtomicWriter::Commit(FileStamp* written) {
  assert(s_ && s_->h != INVALID_HANDLE_VALUE);
  State& s = *s_;
  // Without this a crash soon after the rename can leave an empty file
  // where the old content was.
  if (!FlushFileBuffers(s.h)) return pathError("sync", s.name, LastErrno());
  if (auto& before = internal::fileSeams().beforeRename) before(s.name);
  const std::wstring to = fullPath(s.target);
  auto fail = [&](DWORD code) { return Error::Of(PathError{"rename", s.name + " " + s.target, ErrnoFromWin32(code)}); };
  // A directory is never replaced (and never moved aside below).
  if (const DWORD a = GetFileAttributesW(to.c_str()); a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    return Error::Of(PathError{"rename", s.name + " " + s.target, EISDIR});
  }
  // A mapped file cannot be replaced but can be renamed: it moves aside
  // under a temporary name, which a later writer removes once nobody maps
  // it any more, and the new file takes its place. For that moment the
  // name is missing, which readers take as no file.
  auto moveAside = [&]() -> DWORD {
    const std::wstring aside = fullPath(s.dir + "." + s.base + randomSuffix());
    if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return GetLastError();
    const DWORD renamed = renameByHandle(s.h, to);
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
    code = renameByHandle(s.h, to);
    if (code == ERROR_SUCCESS || !busy(code)) break;
    if (moveAside() == ERROR_SUCCESS) {
      code = ERROR_SUCCESS;
      break;
    }
    Sleep(wait);
  }
  if (code != ERROR_SUCCESS) return fail(code);
  s.name.clear();
  // Makes the rename itself durable as MOVEFILE_WRITE_THROUGH would; the
  // new content is already whole on disk, so a failure here costs nothing
  // a reader could see.
  (void)FlushFileBuffers(s.h);
  // The stamp of the file just renamed, from the file itself: the path may
  // already name a newer file of another writer.
  if (written != nullptr && !stampOfHandle(s.h, *written)) {
    const int failed = LastErrno();
    CloseHandle(s.h);
    s.h = INVALID_HANDLE_VALUE;
    return pathError("stat", s.target, failed);
  }
  HANDLE h = s.h;
  s.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return pathError("close", s.target, LastErrno());
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode, FileStamp* written) {
  VESK_ASSIGN_OR_RETURN(AtomicWriter w, AtomicWriter::Create(path, mode));
  VESK_RETURN_IF_ERROR(w.Write(data));
  return w.Commit(written);
}

// --- lock files ---

namespace {

// The byte a holder locks: beyond the end of the (empty) file, which
// Windows allows.
bool lockFirstByte(HANDLE h, DWORD& code) {
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  code = GetLastError();
  return false;
}

}  // namespace

struct LockFile::State {
  std::string path;
  HANDLE h = INVALID_HANDLE_VALUE;

  ~State() {
    if (h == INVALID_HANDLE_VALUE) return;
    // Only our own file: if a waiter wrongly took the lock over, deleting
    // its file would let a third process in beside it. The file is deleted
    // through a handle found to be on ours, so no newer file can take its
    // place in between; the byte lock drops after the name is gone.
    HANDLE named = CreateFileW(Widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION mine, now;
      if (GetFileInformationByHandle(h, &mine) && GetFileInformationByHandle(named, &now) &&
          mine.dwVolumeSerialNumber == now.dwVolumeSerialNumber && mine.nFileIndexHigh == now.nFileIndexHigh &&
          mine.nFileIndexLow == now.nFileIndexLow) {
        (void)removeLock(named, path);
      }
      CloseHandle(named);
    }
    CloseHandle(h);
  }
};

LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

Result<std::optional<LockFile>> LockFile::TryCreate(const std::string& path) {
  ownerOnly security(0600, false);
  if (security.failed(0600)) return pathError("open", path, LastErrno());
  // Shared entirely, so that a waiter can judge it and remove it once stale;
  // without DELETE access, which would keep out whoever opens it without
  // sharing deletion (most programs).
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security.attributes(),
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::optional<LockFile>();
    // A file being deleted by its holder still has its name for a moment,
    // and cannot be created anew until it is gone: as good as existing.
    if ((code == ERROR_ACCESS_DENIED || code == ERROR_DELETE_PENDING) &&
        GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return std::optional<LockFile>();
    }
    return pathError("open", path, ErrnoFromWin32(code));
  }
  auto s = std::make_unique<State>();
  s->path = path;
  s->h = h;
  // Marks the holder as alive for as long as this process lives. A waiter
  // judging the new file holds the lock for a moment: without it, this
  // holder would count as gone once the file is past its first moment.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 1000 && !lockFirstByte(h, code) && code == ERROR_LOCK_VIOLATION; ++attempt) Sleep(1);
  LockFile l;
  l.s_ = std::move(s);
  return std::optional<LockFile>(std::move(l));
}

Status LockFile::Touch() const {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(s_->h, nullptr, nullptr, &now)) return pathError("touch", s_->path, LastErrno());
  return Ok();
}

// How long a new lock file may be without its holder's lock.
constexpr auto kLockGrace = std::chrono::milliseconds(2000);

bool RemoveStaleLock(const std::string& path, std::chrono::milliseconds staleAge) {
  const std::wstring wpath = Widen(path);
  // A lock file is never a link: one at the path (dangling, say, where no
  // file can be created) holds nothing and counts as left behind.
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wpath.c_str()) != 0 : DeleteFileW(wpath.c_str()) != 0;
  }
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (notFound(GetLastError())) return false;
    // A file whose deletion is pending (its holder or another waiter
    // removed it, and a handle still keeps the name) cannot be opened even
    // to read its attributes: it is gone, and removing it again would
    // count as taking the lock over.
    HANDLE look = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (look == INVALID_HANDLE_VALUE) return false;
    CloseHandle(look);
    // Unreadable (another user's file, say): judge by its age alone.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data) || !olderThan(data.ftLastWriteTime, staleAge)) {
      return false;
    }
    return DeleteFileW(wpath.c_str()) != 0;
  }
  bool removed = false;
  BY_HANDLE_FILE_INFORMATION mine;
  DWORD code = ERROR_SUCCESS;
  // Its holder takes the byte lock the moment it has made the file, and
  // the system drops it when the holder ends (killed included): a file
  // whose lock is free and that is past that first moment was left behind.
  // A file system without byte locks cannot tell a live holder: age alone
  // decides.
  FILE_STANDARD_INFO standard{};
  // Being deleted already (where the name stays until every handle is
  // closed): the holder or another waiter removed it, not this one.
  const bool pending = GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
                       standard.DeletePending;
  if (!pending && GetFileInformationByHandle(h, &mine)) {
    const bool locked = lockFirstByte(h, code);
    const bool noLocks = !locked && code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING;
    if ((locked && olderThan(mine.ftLastWriteTime, std::min(staleAge, kLockGrace))) ||
        (noLocks && olderThan(mine.ftLastWriteTime, staleAge))) {
      // Through the handle: exactly the file judged, never a newer one
      // that took the name meanwhile.
      removed = removeLock(h, path);
    }
  }
  CloseHandle(h);
  return removed;
}

}  // namespace vesk::os
