// The primitives of os/internal/files_sys.h on POSIX: descriptors, and an
// flock as the mark of a live writer or lock holder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "os/errno_text.h"
#include "os/internal/files_sys.h"

namespace vesk::os {

// Turns system calls on descriptors and paths into small steps that report failure as a value: an
// errno with 0 for success, a negated errno where a byte count is returned, or a false or null
// result. Whether a temporary or lock file is still in use rests on an flock: its creator takes
// one on the open descriptor, and a cleaner that obtains the same lock knows the creator is gone.
// Because a name can pass to another file at any moment, a cleaner also compares device and inode
// with its descriptor before it unlinks.
std::string ErrnoText(int code) { return std::strerror(code); }

namespace sys {

namespace {

int fdOf(const File& f) { return int(f.Native()); }

#if defined(__linux__)
// st_mtim and st_ctim are the names of Linux (and glibc); a port to macOS
// adds its own stampOf over st_mtimespec and st_ctimespec.
FileStamp stampOf(const struct stat& st) {
  return FileStamp{uint64_t(st.st_dev),        uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,  int64_t(st.st_ctim.tv_sec),
                   st.st_ctim.tv_nsec};
}
#else
#error "stampOf: the stat times of this system (macOS: st_mtimespec, st_ctimespec)"
#endif

FileKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  if (S_ISLNK(st.st_mode)) return FileKind::Link;
  return FileKind::Other;
}

// The lock belongs to the open file, not to the name, so the kernel drops it when the last
// descriptor closes, even after a kill. On failure errno is left for the caller, which tells a
// held lock (EWOULDBLOCK) from a file system without flock.
bool flocked(const File& f) { return ::flock(fdOf(f), LOCK_EX | LOCK_NB) == 0; }

// Whether path (not followed) still names the file f is open on.
bool stillNamed(const File& f, const std::string& path) {
  struct stat mine {}, named {};
  return ::fstat(fdOf(f), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

}  // namespace

int File::Close() {
  if (native_ == kNone) return 0;
  // The member is cleared before the close, so a close that fails is not tried again on a number
  // the system may have reused.
  const int fd = int(std::exchange(native_, kNone));
  return ::close(fd) == 0 ? 0 : errno;
}

std::string_view Separators() { return "/"; }

bool IsVolume(std::string_view) { return false; }

int OpenForReading(const std::string& path, File& out) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  out = File(fd);
  return 0;
}

int Describe(const File& f, FileKind& kind, FileStamp& stamp) {
  struct stat st {};
  if (::fstat(fdOf(f), &st) != 0) return errno;
  kind = kindOf(st);
  stamp = stampOf(st);
  return 0;
}

int64_t ReadSome(const File& f, char* to, size_t n) {
  for (;;) {
    // A result of 0 is the end of the file, and fewer than n bytes is no error; only an
    // interrupted call is repeated here.
    ssize_t got = ::read(fdOf(f), to, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

std::shared_ptr<const void> Map(const File& f, size_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fdOf(f), 0);
  if (map == MAP_FAILED) return nullptr;
  // The mapping outlives the descriptor, so the pointer alone owns it; the deleter keeps size
  // because munmap needs the length.
  return std::shared_ptr<const void>(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
}

int StampAt(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  stamp = stampOf(st);
  return 0;
}

bool RestrictModeAt(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  // chmod follows links, so a link has to be turned away here or its target would be changed.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  const mode_t now = st.st_mode & 07777;
  // With mode 0600, a file at 0644 has 044 too much and becomes 0600; one at 0400 has nothing to
  // take and stays as it is, since bits are never added.
  if ((now & ~mode_t(mode)) == 0) return false;
  return ::chmod(path.c_str(), now & mode_t(mode)) == 0;
}

int KindAt(const std::string& path, FileKind& kind) {
  struct stat st {};
  // Follows links, unlike StampAt: a link to a directory counts as a directory.
  if (::stat(path.c_str(), &st) != 0) return errno;
  kind = kindOf(st);
  return 0;
}

int MakeDir(const std::string& path, unsigned mode) { return ::mkdir(path.c_str(), mode_t(mode)) == 0 ? 0 : errno; }

Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return pathError("open", dir, errno);
  std::vector<DirEntry> entries;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.push_back(DirEntry{std::string(name), std::nullopt});
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
  }
  // Saved first, as closedir may overwrite errno.
  int code = errno;
  ::closedir(d);
  if (code != 0) return pathError("readdirent", dir, code);
  return entries;
}

int InfoAt(const std::string& path, bool follow, FileInfo& info) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  info.kind = kindOf(st);
  info.size = static_cast<uint64_t>(st.st_size);
  return 0;
}

// --- the atomic writer's temporary files ---

int CanCreateWithMode(unsigned) { return 0; }

int CreateTemp(const std::string& name, unsigned mode, File& out) {
  // A private file is never more while it is written; another gets the
  // umask, as any program's file would.
  const mode_t initial = (mode & 077) != 0 ? mode_t(mode) : 0600;
  // O_EXCL makes a name already taken fail with EEXIST, even when it is a dangling link.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, initial);
  if (fd < 0) return errno;
  out = File(fd);
  return 0;
}

bool MarkWriterAlive(const File& f, const std::string& name) {
  // Between the open and the flock a cleaner may have taken the file: it
  // then holds the flock, or the name is gone. Without flock at all (some
  // network file systems) the file goes on unmarked.
  if (!flocked(f)) return errno != EWOULDBLOCK;
  return stillNamed(f, name);
}

// Unlike the mode given to open, fchmod is not narrowed by the umask.
int SetMode(const File& f, unsigned mode) { return ::fchmod(fdOf(f), mode_t(mode)) == 0 ? 0 : errno; }

int64_t WriteSome(const File& f, const char* from, size_t n) {
  for (;;) {
    ssize_t put = ::write(fdOf(f), from, n);
    if (put >= 0) return put;
    if (errno != EINTR) return -errno;
  }
}

int Rewind(const File& f) { return ::lseek(fdOf(f), 0, SEEK_SET) == 0 ? 0 : errno; }

int TruncateHere(const File& f) {
  // The current offset is the new length: after 28 bytes, a rewind and a write of 5, the offset is
  // 5 and the old 23 byte tail goes.
  const off_t at = ::lseek(fdOf(f), 0, SEEK_CUR);
  if (at < 0) return errno;
  return ::ftruncate(fdOf(f), at) == 0 ? 0 : errno;
}

int Sync(const File& f) { return ::fsync(fdOf(f)) == 0 ? 0 : errno; }

int RenameOpen(const File&, const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncRename(const File&, const std::string& dir) {
  // A rename is a change to the directory, so the directory itself is flushed; failure is ignored
  // because the rename has already happened.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

void RemoveOwnTemp(const File&, const std::string& name) { (void)::unlink(name.c_str()); }

bool OpenAbandonedTemp(const std::string& path, File& out) {
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  // The flock comes last, so that only a regular file of this user is ever locked; out then keeps
  // the lock while the caller removes the file.
  if (!f.IsOpen() || ::fstat(fdOf(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !flocked(f)) {
    return false;
  }
  out = std::move(f);
  return true;
}

void RemoveAbandonedTemp(const File& f, const std::string& path) {
  // The writer may have renamed its file between the open and the flock, and the path may now be
  // another's.
  if (stillNamed(f, path)) (void)::unlink(path.c_str());
}

// --- lock files ---

int CreateLock(const std::string& path, File& out) { return CreateTemp(path, 0600, out); }

void MarkHolderAlive(const File& f) { (void)flocked(f); }

// Null times mean now, and going through the descriptor never renews a different file that has
// taken over the path.
int Touch(const File& f) { return ::futimens(fdOf(f), nullptr) == 0 ? 0 : errno; }

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveLink(const std::string& path) { return RemovePath(path); }

bool RemovePath(const std::string& path) { return ::unlink(path.c_str()) == 0; }

int OpenLockToJudge(const std::string& path, File& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  out = File(fd);
  return 0;
}

bool BeingRemoved(const File&) { return false; }

HolderLock TryLockHolder(const File& f) {
  if (flocked(f)) return HolderLock::Taken;
  // Only EWOULDBLOCK proves a live holder; any other error says nothing about one.
  return errno == EWOULDBLOCK ? HolderLock::Held : HolderLock::Unsupported;
}

// Two cleaners may judge the same old lock: once the first has removed it and a new holder has
// created its own, the second finds another inode and leaves it.
bool RemoveJudgedLock(const File& f, const std::string& path) { return stillNamed(f, path) && RemovePath(path); }

void RemoveOwnLock(const File& f, const std::string& path) { (void)RemoveJudgedLock(f, path); }

}  // namespace sys

}  // namespace vesk::os
