#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "os/files.h"

namespace vesk::os {

std::string PathError::Text() const {
  std::string reason = std::strerror(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return op + " " + path + ": " + reason;
}

Error pathError(std::string op, std::string path, int code) {
  return Error::Of(PathError{std::move(op), std::move(path), code});
}

bool IsNotExist(const Error& err) {
  const PathError* e = err.As<PathError>();
  return e != nullptr && e->code == ENOENT;
}

namespace {

FileStamp stampOf(const struct stat& st) {
  return FileStamp{uint64_t(st.st_dev),        uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,  int64_t(st.st_ctim.tv_sec),
                   st.st_ctim.tv_nsec};
}

std::string randomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::optional<FileStamp>> Stamp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>();
    return pathError("stat", path, errno);
  }
  return std::optional<FileStamp>(stampOf(st));
}

Result<std::optional<FileBytes>> ReadBytes(const std::string& path, size_t mapFrom) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    if (got == s->size()) s->resize(s->size() + 65536);  // grown since fstat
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  for (int attempt = 0; attempt < 100 && s->fd < 0; ++attempt) {
    std::string name = s->dir + "." + base + "." + randomSuffix();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      s->fd = fd;
      s->name = std::move(name);
    } else if (errno != EEXIST) {
      return pathError("open", name, errno);
    }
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
  int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0) return pathError("close", s.name, errno);
  // Held across the rename, so that the stamp is the renamed file's (a
  // rename moves the status-change time on some file systems).
  int keep = written != nullptr ? ::open(s.name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (written != nullptr && keep < 0) return pathError("open", s.name, errno);
  if (::rename(s.name.c_str(), s.target.c_str()) != 0) {
    int code = errno;
    if (keep >= 0) ::close(keep);
    return Error::Of(PathError{"rename", s.name + " " + s.target, code});
  }
  s.name.clear();
  if (keep >= 0) {
    struct stat st {};
    int failed = ::fstat(keep, &st) != 0 ? errno : 0;
    ::close(keep);
    if (failed != 0) return pathError("stat", s.target, failed);
    *written = stampOf(st);
  }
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

bool RemoveStaleLock(const std::string& path, std::chrono::milliseconds staleAge) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Unreadable (another user's file, say): judge by its age alone.
    struct stat st {};
    if (errno == ENOENT || ::stat(path.c_str(), &st) != 0 || !olderThan(st, staleAge)) return false;
    return ::unlink(path.c_str()) == 0;
  }
  bool removed = false;
  struct stat mine {};
  // A file system without flock cannot tell a live holder: age alone decides.
  if (::fstat(fd, &mine) == 0 && olderThan(mine, staleAge) &&
      (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)) {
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
