#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string randomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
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
      std::string name = dir + "." + base + "." + randomSuffix();
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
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
