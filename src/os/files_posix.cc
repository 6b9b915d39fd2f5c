#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <utility>
#include <vector>

#include "os/errno_text.h"
#include "os/files.h"
#include "os/internal/file_seams.h"
#include "os/internal/files_sys.h"
#include "os/temp_names.h"

namespace vesk::os {

std::string ErrnoText(int code) { return std::strerror(code); }

namespace {

FileStamp stampOf(const struct stat& st) {
  return FileStamp{uint64_t(st.st_dev),        uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,  int64_t(st.st_ctim.tv_sec),
                   st.st_ctim.tv_nsec};
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace sys {

int File::Close() {
  if (native_ == kNone) return 0;
  const int fd = int(std::exchange(native_, kNone));
  return ::close(fd) == 0 ? 0 : errno;
}

int OpenForReading(const std::string& path, File& out) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  out = File(fd);
  return 0;
}

int Describe(const File& f, Kind& kind, FileStamp& stamp) {
  struct stat st {};
  if (::fstat(int(f.Native()), &st) != 0) return errno;
  kind = S_ISREG(st.st_mode) ? Kind::Regular : S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
  stamp = stampOf(st);
  return 0;
}

int64_t ReadSome(const File& f, char* to, size_t n) {
  for (;;) {
    ssize_t got = ::read(int(f.Native()), to, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace sys

// A writer holds an flock on its temporary file from the moment it exists
// (and makes a new one should a cleaner have taken the file in between);
// the system drops the flock when the writer dies. A temporary file whose
// flock is free was therefore abandoned.
void RemoveAbandonedTemporaryFiles(const std::string& dir) {
  std::string prefix = dir.empty() ? "" : dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (d == nullptr) return;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    if (!isTempName(e->d_name)) continue;
    const std::string path = prefix + e->d_name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {}, now {};
    const bool abandoned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 &&
                           now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    // Holding its flock, and the name still being this file: no writer has it.
    if (abandoned) (void)::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

Result<std::optional<FileStamp>> Stamp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>();
    return pathError("stat", path, errno);
  }
  return std::optional<FileStamp>(stampOf(st));
}

Result<std::optional<FileBytes>> ReadBytes(const std::string& path, size_t mapFrom, size_t limit) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<FileBytes>();
    return pathError("open", path, errno);
  }
  auto fail = [&](const char* op) {
    int code = errno;
    ::close(fd);
    return pathError(op, path, code);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat");
  auto refuse = [&](std::string why) {
    ::close(fd);
    return Error::New(path + " " + why);
  };
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refuse("is not a regular file");
  auto tooLarge = [&] { return refuse("is larger than " + std::to_string(limit) + " bytes"); };
  if (size_t(st.st_size) > limit) return tooLarge();
  const size_t size = size_t(st.st_size);
  if (S_ISREG(st.st_mode) && size >= mapFrom && size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      std::shared_ptr<const void> owner(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
      return std::optional<FileBytes>(
          FileBytes{std::string_view(static_cast<const char*>(map), size), std::move(owner), stampOf(st)});
    }
  }
  auto s = std::make_shared<std::string>();
  s->resize(size);
  size_t got = 0;
  for (;;) {
    if (got == s->size()) {  // grown since fstat: on up to the limit and a byte past it
      if (s->size() > limit) return tooLarge();
      s->resize(std::min(s->size() + 65536, limit == SIZE_MAX ? SIZE_MAX : limit + 1));
    }
    ssize_t n = ::read(fd, s->data() + got, s->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read");
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  s->resize(got);
  std::string_view data(*s);
  return std::optional<FileBytes>(FileBytes{data, std::move(s), stampOf(st)});
}

std::optional<FileBytes> MapFile(const std::string& path, size_t minSize) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= minSize && st.st_size > 0) {
    map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  const size_t size = size_t(st.st_size);
  std::shared_ptr<const void> owner(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  return FileBytes{std::string_view(static_cast<const char*>(map), size), std::move(owner), stampOf(st)};
}

Status MakeDirs(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) {
    if (!dir.empty() && !S_ISDIR(st.st_mode)) return pathError("mkdir", dir, ENOTDIR);
    return Ok();
  }
  size_t end = dir.find_last_not_of('/');
  if (end == std::string::npos) return Ok();  // "/" exists
  size_t slash = dir.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    VESK_RETURN_IF_ERROR(MakeDirs(dir.substr(0, slash), mode));
  }
  if (::mkdir(dir.c_str(), mode_t(mode)) != 0) {
    int code = errno;
    // Made by someone else meanwhile is as good as made here.
    if (code == EEXIST && isDir(dir)) return Ok();
    return pathError("mkdir", dir, code);
  }
  return Ok();
}

// --- atomic replacement ---

struct AtomicWriter::State {
  std::string target;
  std::string dir;   // with its trailing "/", or empty for the working directory
  std::string name;  // the temporary file; empty once renamed
  int fd = -1;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
};

AtomicWriter::AtomicWriter(AtomicWriter&&) noexcept = default;
AtomicWriter& AtomicWriter::operator=(AtomicWriter&&) noexcept = default;
AtomicWriter::~AtomicWriter() = default;

Result<AtomicWriter> AtomicWriter::Create(const std::string& path, unsigned mode) {
  auto s = std::make_unique<State>();
  s->target = path;
  size_t slash = path.rfind('/');
  s->dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  RemoveAbandonedTemporaryFiles(s->dir);
  for (int attempt = 0; attempt < 100 && s->fd < 0; ++attempt) {
    std::string name = s->dir + "." + base + randomSuffix();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return pathError("open", name, errno);
      continue;
    }
    // The flock tells cleaners that its writer is alive. Between the open
    // and the flock a cleaner may have taken the file for abandoned: it
    // then holds the flock, or the name is gone, and a new file is made.
    struct stat mine {}, named {};
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((!locked && errno == EWOULDBLOCK) ||
        (locked && (::fstat(fd, &mine) != 0 || ::lstat(name.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
                    mine.st_dev != named.st_dev))) {
      ::close(fd);
      continue;
    }
    s->fd = fd;
    s->name = std::move(name);
  }
  if (s->fd < 0) return pathError("open", s->dir + "." + base + ".*", EEXIST);
  // The umask may have narrowed the mode, never widened it; make it exact.
  if (::fchmod(s->fd, mode_t(mode)) != 0) return pathError("chmod", s->name, errno);
  AtomicWriter w;
  w.s_ = std::move(s);
  return w;
}

Status AtomicWriter::Write(std::string_view data) {
  assert(s_ && s_->fd >= 0);
  while (!data.empty()) {
    ssize_t n = ::write(s_->fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", s_->name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status AtomicWriter::Commit(FileStamp* written) {
  assert(s_ && s_->fd >= 0);
  State& s = *s_;
  // Without this a crash soon after the rename can leave an empty file
  // where the old content was.
  if (::fsync(s.fd) != 0) return pathError("sync", s.name, errno);
  if (auto& before = internal::fileSeams().beforeRename) before(s.name);
  // Renamed while the descriptor, and with it the flock that tells
  // cleaners this writer is alive, is still held: closed first, the file
  // would look abandoned until the rename, and another process's sweep
  // could remove it in that moment.
  if (::rename(s.name.c_str(), s.target.c_str()) != 0) {
    return Error::Of(PathError{"rename", s.name + " " + s.target, errno});
  }
  s.name.clear();
  // From the file itself, after the rename (which moves the status-change
  // time on some file systems): the path may already name a newer file of
  // another writer.
  if (written != nullptr) {
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) return pathError("stat", s.target, errno);
    *written = stampOf(st);
  }
  int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0) return pathError("close", s.target, errno);
  // Makes the rename itself durable; the new content is already whole on
  // disk, so a failure here costs nothing a reader could see.
  int dfd = ::open(s.dir.empty() ? "." : s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode, FileStamp* written) {
  VESK_ASSIGN_OR_RETURN(AtomicWriter w, AtomicWriter::Create(path, mode));
  VESK_RETURN_IF_ERROR(w.Write(data));
  return w.Commit(written);
}

// --- lock files ---

struct LockFile::State {
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;

  ~State() {
    // Only our own file: if a waiter wrongly took the lock over, deleting
    // its file would let a third process in beside it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
    ::close(fd);  // drops the flock after the name is gone
  }
};

LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

Result<std::optional<LockFile>> LockFile::TryCreate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<LockFile>();
    return pathError("open", path, errno);
  }
  auto s = std::make_unique<State>();
  s->path = path;
  s->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    s->dev = st.st_dev;
    s->ino = st.st_ino;
  }
  // Marks the holder as alive for as long as this process lives.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  LockFile l;
  l.s_ = std::move(s);
  return std::optional<LockFile>(std::move(l));
}

Status LockFile::Touch() const {
  if (::futimens(s_->fd, nullptr) != 0) return pathError("touch", s_->path, errno);
  return Ok();
}

namespace {

using SysClock = std::chrono::system_clock;

bool olderThan(const struct stat& st, std::chrono::milliseconds age) {
  auto mtime = SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return SysClock::now() - mtime > age;
}

}  // namespace

// How long a new lock file may be without its holder's flock.
constexpr auto kLockGrace = std::chrono::milliseconds(2000);

bool RemoveStaleLock(const std::string& path, std::chrono::milliseconds staleAge) {
  // A lock file is never a link: one at the path (dangling, say, where no
  // file can be created) holds nothing and counts as left behind.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return ::unlink(path.c_str()) == 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Unreadable (another user's file, say): judge by its age alone.
    struct stat st {};
    if (errno == ENOENT || ::stat(path.c_str(), &st) != 0 || !olderThan(st, staleAge)) return false;
    return ::unlink(path.c_str()) == 0;
  }
  bool removed = false;
  struct stat mine {};
  // Its holder takes the flock the moment it has made the file, and the
  // system drops it when the holder dies (SIGKILL included): a file whose
  // flock is free and that is past that first moment was left behind. A
  // file system without flock cannot tell a live holder: age alone decides.
  const bool flocked = ::fstat(fd, &mine) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool noFlock = !flocked && errno != EWOULDBLOCK;
  if ((flocked && olderThan(mine, std::min(staleAge, kLockGrace))) || (noFlock && olderThan(mine, staleAge))) {
    // Holding its flock, no other waiter can judge this file, so the name
    // still pointing at it means we remove this file and no newer one.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace vesk::os
