#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <algorithm>
#include <cstring>
#include <random>

#include "base/format.h"
#include "store/files.h"
#include "store/store.h"

namespace vesk::store {

std::string PathError::Text() const {
  std::string reason = std::strerror(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return op + " " + path + ": " + reason;
}

Error pathError(std::string op, std::string path, int code) {
  return Error::Of(PathError{std::move(op), std::move(path), code});
}

Result<std::optional<std::string>> ReadStateFile(const std::string& path, size_t limit) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return pathError("open", path, errno);
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::New(Format("{} is not a regular file", path));
  if (size_t(st.st_size) > limit) return Error::New(Format("{} is larger than {} bytes", path, limit));
  std::string data;
  data.resize(size_t(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // Grown since fstat: read on, up to the limit and one byte past it.
      if (data.size() > limit) return Error::New(Format("{} is larger than {} bytes", path, limit));
      data.resize(std::min(data.size() + 65536, limit + 1));
    }
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) break;
    got += size_t(n);
  }
  data.resize(got);
  return std::optional<std::string>(std::move(data));
}

Status MakeDirs(const std::string& dir) {
  struct stat st {};
  if (dir.empty() || stat(dir.c_str(), &st) == 0) {
    if (!dir.empty() && !S_ISDIR(st.st_mode)) return pathError("mkdir", dir, ENOTDIR);
    return Ok();
  }
  size_t end = dir.find_last_not_of('/');
  if (end == std::string::npos) return Ok();  // "/" exists
  size_t slash = dir.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    VESK_RETURN_IF_ERROR(MakeDirs(dir.substr(0, slash)));
  }
  if (mkdir(dir.c_str(), 0700) != 0) {
    int code = errno;
    // Made by someone else meanwhile is as good as made here.
    if (code == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return pathError("mkdir", dir, code);
  }
  return Ok();
}

namespace {

// The temporary files are ".<name>.tmp-" and 16 hexadecimal digits: a
// form that a file of anybody else's is unlikely to have, since files of
// that form are removed once abandoned.
constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempDigits = 16;

std::string randomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(kTempMark);
  uint64_t r = gen();
  for (size_t i = 0; i < kTempDigits; ++i, r >>= 4) s += kHex[r & 15];
  return s;
}

bool isTempName(std::string_view name) {
  if (name.size() < 2 + kTempMark.size() + kTempDigits || name[0] != '.') return false;
  std::string_view tail = name.substr(name.size() - kTempDigits);
  if (tail.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  return name.substr(name.size() - kTempDigits - kTempMark.size(), kTempMark.size()) == kTempMark;
}

// Removes the temporary files in dir that their writers abandoned (a
// process killed between creating and renaming one: it holds live tokens).
// A writer holds an flock on its file from the moment it exists, which the
// system drops when the writer dies; an empty file may be one whose writer
// has not taken its flock yet, so it counts only once it is a little old.
void removeAbandoned(const std::string& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    if (!isTempName(e->d_name)) continue;
    const std::string path = dir + e->d_name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {}, now {};
    const bool abandoned =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
        (st.st_size > 0 || ::time(nullptr) - st.st_mtim.tv_sec > 5) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    // Holding its flock, and the name still being this file: no writer has it.
    if (abandoned) (void)::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

// Owns the temporary file until it has been renamed over the target.
class tempFile {
 public:
  ~tempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  Status Create(const std::string& dir, const std::string& base) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = dir + "." + base + randomSuffix();
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        // Tells removeAbandoned that its writer is alive.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        fd_ = fd;
        name_ = std::move(name);
        return Ok();
      }
      if (errno != EEXIST) return pathError("open", name, errno);
    }
    return pathError("open", dir + "." + base + ".*", EEXIST);
  }
  Status Fill(std::string_view data) {
    // The umask may have narrowed the mode, never widened it; make it exact.
    if (::fchmod(fd_, 0600) != 0) return pathError("chmod", name_, errno);
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return pathError("write", name_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    // Without this a crash soon after the rename can leave an empty file
    // where the old content was.
    if (::fsync(fd_) != 0) return pathError("sync", name_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return pathError("close", name_, errno);
    return Ok();
  }
  Status RenameTo(const std::string& target, struct stat* written) {
    // Held across the rename, so that the status is the renamed file's.
    int keep = written != nullptr ? ::open(name_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (written != nullptr && keep < 0) return pathError("open", name_, errno);
    if (::rename(name_.c_str(), target.c_str()) != 0) {
      int code = errno;
      if (keep >= 0) ::close(keep);
      return Error::Of(PathError{"rename", name_ + " " + target, code});
    }
    name_.clear();
    if (keep >= 0) {
      int failed = ::fstat(keep, written) != 0 ? errno : 0;
      ::close(keep);
      if (failed != 0) return pathError("stat", target, failed);
    }
    return Ok();
  }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace

Status WriteFile(const std::string& path, std::string_view data, struct stat* written) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  removeAbandoned(dir);
  tempFile tmp;
  VESK_RETURN_IF_ERROR(tmp.Create(dir, base));
  VESK_RETURN_IF_ERROR(tmp.Fill(data));
  VESK_RETURN_IF_ERROR(tmp.RenameTo(path, written));
  // Makes the rename itself durable; the new content is already whole on
  // disk, so a failure here costs nothing a reader could see.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace vesk::store
